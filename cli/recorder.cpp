// SPDX-License-Identifier: MIT
#include "recorder.h"

#include <cstdio>
#include <cstring>

namespace korvane_cli {

namespace {

class raw_encoder : public encoder {
public:
    // The bytes go out unchanged, so a short block leaves no mark in the output: the asked size
    // and the index are ignored.
    bool block(output_sink& sink, const uint8_t* data, size_t bytes_got, size_t, uint64_t) override
    {
        return sink.write(data, bytes_got);
    }
};

// Decimal text of each byte value, and its length, for the text formats' inner loop.
struct byte_texts {
    // Four characters hold the longest text, "255", with the terminator that snprintf adds.
    char text[256][4];
    uint8_t length[256];
    byte_texts()
    {
        for (int v = 0; v < 256; ++v) length[v] = static_cast<uint8_t>(std::snprintf(text[v], 4, "%d", v));
    }
};
const byte_texts kByteText;

class csv_encoder : public encoder {
public:
    bool begin(output_sink& sink) override
    {
        static const char kHeader[] = "block,sample,value\n";
        return sink.write(kHeader, sizeof kHeader - 1);
    }
    bool block(output_sink& sink, const uint8_t* data, size_t bytes_got, size_t bytes_asked, uint64_t index) override
    {
        char line[64];
        // The block number is formatted once and stays at the front of the buffer; each sample
        // overwrites only what follows it. For block 2, sample 5, value 17, the prefix is 2
        // characters, n grows to 4, 6 and then 7, and the line is "2,5,17\n".
        const int prefix = std::snprintf(line, sizeof line, "%llu,", static_cast<unsigned long long>(index));
        bool written = true;
        for (size_t i = 0; i < bytes_got && written; ++i) {
            int n = prefix;
            n += std::snprintf(line + n, sizeof line - n, "%zu,", i);
            // Copied without its terminator, so from here only n says where the line ends.
            std::memcpy(line + n, kByteText.text[data[i]], kByteText.length[data[i]]);
            n += kByteText.length[data[i]];
            line[n++] = '\n';
            written = sink.write(line, static_cast<size_t>(n));
        }
        // A block with no bytes at all gives just this line, and a failed sample write skips it.
        if (written && bytes_got < bytes_asked) {
            const int n = std::snprintf(line, sizeof line, "# block %llu short: %zu of %zu bytes\n",
                                        static_cast<unsigned long long>(index), bytes_got, bytes_asked);
            written = sink.write(line, static_cast<size_t>(n));
        }
        return written;
    }
};

class json_samples_encoder : public encoder {
public:
    bool block(output_sink& sink, const uint8_t* data, size_t bytes_got, size_t, uint64_t index) override
    {
        // The comma belongs to the block after it, so indexes must start at 0. Block 1 holding 0
        // and 17 becomes ",[0,17]"; an empty block still gives "[]".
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
    if (format == "raw") return std::make_unique<raw_encoder>();
    if (format == "csv") return std::make_unique<csv_encoder>();
    if (format == "json") return std::make_unique<json_samples_encoder>();
    return nullptr;
}

bool recorder::open(const std::string& target, const std::string& format, bool force, std::string& error)
{
    // The format is checked before the sink opens, so an unknown name leaves the target untouched.
    encoder_ = make_encoder(format);
    if (!encoder_) {
        error = "no format " + format;
        return false;
    }
    if (!sink_.open(target, force, error)) return false;
    encoder_->begin(sink_);  // a write error here shows at finish(), with its reason
    return true;
}

bool recorder::finish(std::string& error)
{
    // Needs an earlier successful open(), since encoder_ is used unchecked. The format ends first,
    // while the sink can still take its last bytes.
    encoder_->end(sink_);
    return sink_.finish(error);
}

}  // namespace korvane_cli
