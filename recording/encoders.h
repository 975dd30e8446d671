// SPDX-License-Identifier: MIT
// The encoders of the table of formats (formats.cpp), one file each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats.h"

namespace korvane_recording {

// The card's bytes as they came.
class raw_encoder final : public encoder {
public:
    explicit raw_encoder(sink& sink) : sink_(sink) {}
    bool begin(const recording_info&, std::string&) override { return true; }
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double, std::string&) override { return true; }

private:
    sink& sink_;
};

class wav_encoder final : public encoder {
public:
    explicit wav_encoder(sink& sink);
    bool begin(const recording_info& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    sink& sink_;
    size_t header_size_ = 0;  // bytes before the first sample
};

class csv_encoder final : public encoder {
public:
    explicit csv_encoder(sink& sink) : sink_(sink) {}
    bool begin(const recording_info& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    sink& sink_;
    std::vector<char> lines_;  // one block's lines, written in one call
    uint64_t blocks_ = 0;
    double seconds_per_sample_ = 0;  // with a time column
    bool rate_measured_ = false;
    uint64_t rate_field_at_ = 0;  // where the measured rate is patched in
};

std::unique_ptr<encoder> make_json_samples_encoder(sink& sink);

#if defined(KORVANE_HAVE_LIBARCHIVE)
// sigrok session (srzip version 2), written with libarchive.
std::unique_ptr<encoder> make_sr_encoder(sink& sink);
#endif

}  // namespace korvane_recording
