// SPDX-License-Identifier: MIT
// The encoders of the table of formats (formats.cpp), one file each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats.h"

namespace korvane::recording {

// The card's bytes as they came.
class RawEncoder final : public Encoder {
public:
    explicit RawEncoder(Sink& sink) : sink_(sink) {}
    bool begin(const RecordingInfo&, std::string&) override { return true; }
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double, std::string&) override { return true; }

private:
    Sink& sink_;
};

class WavEncoder final : public Encoder {
public:
    explicit WavEncoder(Sink& sink);
    bool begin(const RecordingInfo& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    Sink& sink_;
    size_t header_size_ = 0;  // bytes before the first sample
};

class CsvEncoder final : public Encoder {
public:
    explicit CsvEncoder(Sink& sink) : sink_(sink) {}
    bool begin(const RecordingInfo& info, std::string& error) override;
    bool write(const uint8_t* data, size_t got, size_t asked) override;
    bool finish(double sample_rate, std::string& error) override;

private:
    Sink& sink_;
    std::vector<char> lines_;  // one block's lines, written in one call
    uint64_t blocks_ = 0;
    double seconds_per_sample_ = 0;  // with a time column
    bool rate_measured_ = false;
    uint64_t rate_field_at_ = 0;  // where the measured rate is patched in
};

std::unique_ptr<Encoder> make_json_samples_encoder(Sink& sink);

#if defined(KORVANE_HAVE_LIBARCHIVE)
// sigrok session (srzip version 2), written with libarchive.
std::unique_ptr<Encoder> make_sr_encoder(Sink& sink);
#endif

}  // namespace korvane::recording
