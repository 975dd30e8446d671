// SPDX-License-Identifier: MIT
// CSV: '#' comment lines saying where the samples came from, the column line, then a line a sample.
// A measured rate is known only at the end: its header field is written blank, wide enough for any
// rate, and patched by finish; where the output cannot be patched (a pipe) it goes on a last comment
// line instead. A time column needs the rate while the lines are written, so it needs a given one.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "encoders.h"

namespace korvane::recording {

namespace {

constexpr int kRateFieldWidth = 20;
// The longest line: block and sample numbers, a time of 20 digits, a value, separators.
constexpr size_t kLongestLine = 20 + 1 + 20 + 1 + 21 + 1 + 3 + 1;
constexpr size_t kShortLine = 96;

char* put_number(char* out, uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

// Seconds with nine decimals, from whole nanoseconds.
char* put_seconds(char* out, uint64_t nanoseconds)
{
    out = put_number(out, nanoseconds / 1000000000u);
    *out++ = '.';
    uint64_t fraction = nanoseconds % 1000000000u;
    for (int i = 8; i >= 0; --i) {
        out[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return out + 9;
}

std::string rate_text(double hz)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", hz);
    return text;
}

}  // namespace

bool CsvEncoder::begin(const RecordingInfo& info, std::string& error)
{
    rate_measured_ = !(info.sample_rate > 0);
    if (info.time_column && rate_measured_) {
        error = "--time needs --samplerate: a measured rate is known only when the recording ends";
        return false;
    }
    if (info.time_column) seconds_per_sample_ = 1 / info.sample_rate;
    std::string header =
        "# korvane recording\n# date: " + iso_8601(info.started) + "\n# tool: " + info.tool + "\n# card: " + info.card +
        "\n# channel: " + info.channel_name + " (8-bit codes 0..255)\n# sample rate source: " +
        (rate_measured_ ? "measured (bytes over elapsed time)" : "given (--samplerate)") + "\n# sample rate (Hz): ";
    rate_field_at_ = header.size();
    std::string field = rate_measured_ ? (sink_.seekable() ? "" : "on the last line") : rate_text(info.sample_rate);
    field.resize(kRateFieldWidth, ' ');
    header += field + "\n";
    header += info.time_column ? "block,sample,time,value\n" : "block,sample,value\n";
    if (sink_.write(header.data(), header.size()) != header.size()) {
        error = write_error(sink_);
        return false;
    }
    return true;
}

bool CsvEncoder::write(const uint8_t* data, size_t got, size_t asked)
{
    lines_.resize(got * kLongestLine + kShortLine);
    char* out = lines_.data();
    for (size_t i = 0; i < got; ++i) {
        out = put_number(out, blocks_);
        *out++ = ',';
        out = put_number(out, i);
        *out++ = ',';
        if (seconds_per_sample_ > 0) {
            const double seconds = static_cast<double>(samples_ + i) * seconds_per_sample_;
            out = put_seconds(out, static_cast<uint64_t>(std::llround(seconds * 1e9)));
            *out++ = ',';
        }
        out = put_number(out, data[i]);
        *out++ = '\n';
    }
    // A read that brought fewer bytes than it asked for says so, where a reader of the lines sees it.
    if (got < asked)
        out += std::snprintf(out, kShortLine, "# block %llu short: %zu of %zu bytes\n",
            static_cast<unsigned long long>(blocks_), got, asked);
    ++blocks_;
    const size_t size = static_cast<size_t>(out - lines_.data());
    const uint64_t start = sink_.written();
    const size_t wrote = sink_.write(lines_.data(), size);
    if (wrote == size) {
        samples_ += got;
        return true;
    }
    // Keep the whole lines that reached the file and cut off the part of a line after them.
    size_t whole = wrote;
    while (whole > 0 && lines_[whole - 1] != '\n') --whole;
    sink_.truncate(start + whole);
    // The short-block line comes last, so a cut block never keeps it: each whole line is a sample.
    for (size_t i = 0; i < whole; ++i) samples_ += lines_[i] == '\n';
    error_ = write_error(sink_);
    return false;
}

bool CsvEncoder::finish(double sample_rate, std::string& error)
{
    if (!rate_measured_) return true;
    const std::string rate = rate_text(sample_rate);
    if (sink_.seekable()) {
        if (sink_.patch(rate_field_at_, rate.data(), rate.size())) return true;
        error = "cannot patch the measured rate into the CSV header: " + write_error(sink_);
        return false;
    }
    const std::string line = "# sample rate (Hz): " + rate + "\n";
    if (sink_.write(line.data(), line.size()) == line.size()) return true;
    error = "cannot write the measured rate: " + write_error(sink_);
    return false;
}

}  // namespace korvane::recording
