// SPDX-License-Identifier: MIT
// The samples array of `read --json`: each block an array of its samples, the blocks comma separated,
// streamed to standard output between the object's beginning and its other fields.
#include <cstdio>

#include "encoders.h"

namespace korvane::recording {

namespace {

// Decimal text of each byte value, and its length, for the inner loop.
struct ByteTexts {
    char text[256][4];
    uint8_t length[256];
    ByteTexts()
    {
        for (int v = 0; v < 256; ++v) length[v] = static_cast<uint8_t>(std::snprintf(text[v], 4, "%d", v));
    }
};
const ByteTexts kByteText;

class JsonSamplesEncoder final : public Encoder {
public:
    explicit JsonSamplesEncoder(Sink& sink) : sink_(sink) {}
    bool begin(const RecordingInfo&, std::string&) override { return true; }
    bool write(const uint8_t* data, size_t got, size_t) override
    {
        text_.assign(blocks_++ ? ",[" : "[");
        for (size_t i = 0; i < got; ++i) {
            if (i) text_ += ',';
            text_.append(kByteText.text[data[i]], kByteText.length[data[i]]);
        }
        text_ += ']';
        if (sink_.write(text_.data(), text_.size()) != text_.size()) {
            error_ = write_error(sink_);
            return false;
        }
        samples_ += got;
        return true;
    }
    bool finish(double, std::string&) override { return true; }

private:
    Sink& sink_;
    uint64_t blocks_ = 0;
    std::string text_;  // one block's text, its memory kept from block to block
};

}  // namespace

std::unique_ptr<Encoder> make_json_samples_encoder(Sink& sink) { return std::make_unique<JsonSamplesEncoder>(sink); }

}  // namespace korvane::recording
