// SPDX-License-Identifier: MIT
// What read and stream write their blocks into: an encoder (the format of the samples) over an
// output_sink (the file rules). A block is written as exactly the bytes that arrived, never the
// bytes asked for; a format that can say so marks a short block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"

namespace korvane_cli {

// One format: begin before the first block, block for each, end once at the end (however it came).
// A format that knows its header only at the end rewrites it with sink.patch when sink.seekable().
class encoder {
public:
    virtual ~encoder() = default;
    virtual bool begin(output_sink&) { return true; }
    virtual bool block(output_sink& sink, const uint8_t* data, size_t bytes_got, size_t bytes_asked,
                       uint64_t index) = 0;
    virtual bool end(output_sink&) { return true; }
};

// "raw" (the bytes), "csv" (block,sample,value a line; a short block is followed by a line
// "# block K short: GOT of ASKED bytes"), "json" (each block an array of its samples, comma
// separated, for the samples array of read --json); nullptr for another name.
std::unique_ptr<encoder> make_encoder(const std::string& format);

class recorder {
public:
    // Opens the sink (before the card is touched) and begins the format; false with the reason.
    bool open(const std::string& target, const std::string& format, bool force, std::string& error);
    bool to_stdout() const { return sink_.is_stdout(); }

    // One block: `bytes_got` of the `bytes_asked` arrived at `data`. False on a write error (the
    // recording should then end with finish()).
    bool write(const uint8_t* data, size_t bytes_got, size_t bytes_asked)
    {
        const bool written = encoder_->block(sink_, data, bytes_got, bytes_asked, blocks_);
        ++blocks_;
        bytes_ += bytes_got;
        return written;
    }

    // Ends the format and keeps the file under the name asked, whatever ended the recording; false
    // with the first error (e.g. "cannot write FILE: No space left on device").
    bool finish(std::string& error);
    // Drops the file: the recording never started (no card).
    void abandon() { sink_.abandon(); }

    uint64_t blocks() const { return blocks_; }
    uint64_t bytes() const { return bytes_; }
    // The errno of the failed write, 0 when none (EPIPE: the reader of standard output went away).
    int error_number() const { return sink_.error_number(); }

private:
    output_sink sink_;
    std::unique_ptr<encoder> encoder_;
    uint64_t blocks_ = 0, bytes_ = 0;
};

}  // namespace korvane_cli
