// SPDX-License-Identifier: MIT
// A recording's steps: the file and its format's encoder opened, the header begun, the rate set at the finish.
#include "recorder.h"

#include <chrono>
#include <cmath>

#include "formats.h"
#include "sample_rate.h"

namespace korvane::recording {

namespace {

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool Recorder::open(const std::string& target, const std::string& format, bool force, std::string& error,
    const std::function<bool()>& stopped)
{
    if (!find_format(format)) {
        error = "no format " + format;
        return false;
    }
    if (!sink_.open(target, force, error, stopped)) return false;
    encoder_ = make_encoder(format, sink_, error);
    if (!encoder_) {
        sink_.drop();
        return false;
    }
    encoder_ = in_background(std::move(encoder_));
    return true;
}

bool Recorder::begin(const RecordingInfo& info, std::string& error)
{
    info_ = info;
    started_ = seconds_now();
    if (encoder_->begin(info, error)) return true;
    if (error_number()) error = "cannot write " + shown_name() + ": " + error;
    sink_.drop();
    return false;
}

bool Recorder::finish(std::string& error)
{
    // A measured rate to the millihertz, so that the report and every format hold the same number.
    sample_rate_ = info_.sample_rate > 0
                       ? info_.sample_rate
                       : std::round(measured_sample_rate(bytes(), seconds_now() - started_) * 1000) / 1000;
    std::string ending;
    const bool ended = encoder_->finish(sample_rate_, ending);
    // A refusal the encoder's thread saw after the last write returned counts as one.
    const std::string refused = encoder_->error();
    const bool kept = sink_.finish(error);
    if (!kept) return false;
    if (!refused.empty() || !ended) {
        error = "cannot write " + shown_name() + ": " + (refused.empty() ? ending : refused);
        return false;
    }
    return true;
}

}  // namespace korvane::recording
