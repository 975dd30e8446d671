// SPDX-License-Identifier: MIT
// The encoders behind make_encoder (encoder.h), one file each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "encoder.h"

namespace korvane_formats {

// "2026-12-25T15:43:20Z": UTC, to the second.
std::string iso_8601(std::time_t when);

// The card's bytes as they came.
class raw_encoder final : public encoder {
public:
    explicit raw_encoder(byte_sink& sink) : sink_(sink) {}
    bool begin(const recording_info&, std::string&) override { return true; }
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double, std::string&) override { return true; }

private:
    byte_sink& sink_;
};

class wav_encoder final : public encoder {
public:
    explicit wav_encoder(byte_sink& sink);
    bool begin(const recording_info& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    byte_sink& sink_;
    size_t header_size_ = 0;  // bytes before the first sample
};

class csv_encoder final : public encoder {
public:
    explicit csv_encoder(byte_sink& sink) : sink_(sink) {}
    bool begin(const recording_info& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    byte_sink& sink_;
    std::vector<char> lines_;  // one block's lines, written in one call
    uint64_t blocks_ = 0;
    double seconds_per_sample_ = 0;  // with a time column
    bool rate_measured_ = false;
    uint64_t rate_field_at_ = 0;  // where the measured rate is patched in
};

#if defined(KORVANE_HAVE_LIBARCHIVE)
// sigrok session (srzip version 2), written with libarchive.
std::unique_ptr<encoder> make_sr_encoder(byte_sink& sink);
#endif

}  // namespace korvane_formats
