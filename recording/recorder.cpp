// SPDX-License-Identifier: MIT
#include "recorder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sample_rate.h"

namespace korvane_cli {

namespace {

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decimal text of each byte value, and its length, for the text formats' inner loop.
struct byte_texts {
    char text[256][4];
    uint8_t length[256];
    byte_texts()
    {
        for (int v = 0; v < 256; ++v) length[v] = static_cast<uint8_t>(std::snprintf(text[v], 4, "%d", v));
    }
};
const byte_texts kByteText;

class json_samples_encoder : public encoder {
public:
    bool block(output_sink& sink, const uint8_t* data, size_t bytes_got, size_t, uint64_t index) override
    {
        if (index > 0 && !sink.write(",", 1)) return false;
        text_.assign(1, '[');
        for (size_t i = 0; i < bytes_got; ++i) {
            if (i) text_ += ',';
            text_.append(kByteText.text[data[i]], kByteText.length[data[i]]);
        }
        text_ += ']';
        return sink.write(text_.data(), text_.size());
    }

private:
    std::string text_;  // one block's text, its memory kept from block to block
};

}  // namespace

std::unique_ptr<encoder> make_encoder(const std::string& format)
{
    if (format == "json") return std::make_unique<json_samples_encoder>();
    return nullptr;
}

bool recorder::open(const std::string& target, const std::string& format, bool force, std::string& error)
{
    encoder_ = make_encoder(format);
    if (!encoder_ && !korvane_formats::is_format(format)) {
        error = "no format " + format;
        return false;
    }
    if (!sink_.open(target, force, error)) return false;
    if (encoder_) return true;
    direct_ = std::make_unique<korvane_formats::byte_sink>(sink_.descriptor());
    recording_ = korvane_formats::make_encoder(format, *direct_, error);
    if (!recording_) {
        sink_.abandon();
        return false;
    }
    recording_ = korvane_formats::in_background(std::move(recording_));
    return true;
}

bool recorder::begin(const korvane_formats::recording_info& info, std::string& error)
{
    info_ = info;
    started_ = seconds_now();
    if (!recording_) {
        encoder_->begin(sink_);  // a write error shows at finish(), with its reason
        return true;
    }
    if (recording_->begin(info, error)) return true;
    if (direct_->error()) error = "cannot write " + shown_name() + ": " + error;
    sink_.abandon();
    return false;
}

bool recorder::finish(std::string& error)
{
    if (!recording_) {
        encoder_->end(sink_);
        return sink_.finish(error);
    }
    // A measured rate to the millihertz, so that the report and every format hold the same number.
    sample_rate_ =
        info_.sample_rate > 0
            ? info_.sample_rate
            : std::round(korvane_formats::measured_sample_rate(bytes_, seconds_now() - started_) * 1000) / 1000;
    std::string ending;
    const bool ended = recording_->finish(sample_rate_, ending);
    bytes_ = recording_->samples();  // exact now that the queue is written
    const std::string refused = recording_->error();
    const bool kept = sink_.finish(error);
    if (!refused.empty() || !ended) {
        error = "cannot write " + shown_name() + ": " + (refused.empty() ? ending : refused);
        return false;
    }
    return kept;
}

}  // namespace korvane_cli
