// SPDX-License-Identifier: MIT
// WAV: 8-bit unsigned PCM, mono, one byte a sample, so the data chunk holds the card's bytes exactly.
// The header goes out first with sizes that say "to the end of the file" (what a reader of a file
// whose writer was killed then sees) and is patched with the real sizes and the final rate by finish.
#include "encoders.h"

#include <string>
#include <vector>

#include "sample_rate.h"

namespace korvane::recording {

namespace {

// Only in the header of a file whose writer died before finish: a high-speed bulk pipe's rate, one
// 512-byte packet each 125 us microframe.
constexpr uint32_t kPlaceholderRate = 4096000;
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr size_t kRateOffset = 24;  // then the byte rate, equal for one byte a sample

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
void set32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A text subchunk of the LIST INFO chunk: NUL-terminated, padded to an even size.
void put_info(std::vector<uint8_t>& out, const char* tag, const std::string& text)
{
    put_tag(out, tag);
    const size_t size = text.size() + 1;
    put32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    if (size % 2) out.push_back(0);
}

}  // namespace

WavEncoder::WavEncoder(Sink& sink) : sink_(sink) {}

bool WavEncoder::begin(const RecordingInfo& info, std::string& error)
{
    if (info.sample_rate <= 0 && !sink_.seekable()) {
        error = "a WAV file on a pipe or a device needs --samplerate: its header cannot be patched with the "
                "measured rate";
        return false;
    }
    const uint32_t rate = info.sample_rate > 0 ? whole_hertz(info.sample_rate) : kPlaceholderRate;
    std::vector<uint8_t> header;
    put_tag(header, "RIFF");
    put32(header, kUnknownSize);
    put_tag(header, "WAVE");
    put_tag(header, "fmt ");
    put32(header, 16);
    put16(header, 1);  // PCM
    put16(header, 1);  // mono
    put32(header, rate);
    put32(header, rate);  // bytes a second
    put16(header, 1);     // bytes a frame
    put16(header, 8);     // bits a sample
    put_tag(header, "LIST");
    const size_t list_size_at = header.size();
    put32(header, 0);
    put_tag(header, "INFO");
    put_info(header, "ISFT", info.tool);
    put_info(header, "ICRD", iso_8601(info.started));
    put_info(header, "ICMT",
        "card " + info.card + "; channel " + info.channel_name + "; 8-bit codes 0..255; sample rate " +
            (info.sample_rate > 0 ? "given (--samplerate)" : "measured (bytes over elapsed time)"));
    set32(header, list_size_at, static_cast<uint32_t>(header.size() - list_size_at - 4));
    put_tag(header, "data");
    header_size_ = header.size() + 4;
    put32(header, kUnknownSize - static_cast<uint32_t>(header_size_ - 8));
    if (sink_.write(header.data(), header.size()) != header.size()) {
        error = write_error(sink_);
        return false;
    }
    return true;
}

bool WavEncoder::write(const uint8_t* data, size_t got, size_t)
{
    // The RIFF size counts everything after its own field, the pad byte of an odd data chunk too.
    const uint64_t room = uint64_t{kUnknownSize} - (header_size_ - 8) - 1 - samples_;
    const size_t take = got > room ? static_cast<size_t>(room) : got;
    samples_ += sink_.write(data, take);
    if (sink_.error()) {
        error_ = write_error(sink_);
        return false;
    }
    if (take < got) {
        error_ = "a WAV file holds at most 4 GiB of samples (about 17 minutes at 4.096 MHz): record longer ones "
                 "as sr or raw";
        return false;
    }
    return true;
}

bool WavEncoder::finish(double sample_rate, std::string& error)
{
    if (!sink_.seekable()) return true;  // its rate was given; its sizes say "to the end"
    uint64_t padding = 0;
    if (samples_ % 2) {
        const uint8_t zero = 0;
        padding = sink_.write(&zero, 1);
    }
    uint8_t field[4];
    auto patch32 = [&](size_t at, uint64_t value) {
        for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(value >> (8 * i));
        return sink_.patch(at, field, 4);
    };
    const uint32_t rate = whole_hertz(sample_rate);
    const bool patched = patch32(4, header_size_ - 8 + samples_ + padding) && patch32(kRateOffset, rate) &&
                         patch32(kRateOffset + 4, rate) && patch32(header_size_ - 4, samples_);
    if (!patched) {
        error = "cannot patch the WAV header: " + write_error(sink_);
        return false;
    }
    return true;
}

}  // namespace korvane::recording
