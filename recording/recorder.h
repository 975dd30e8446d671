// SPDX-License-Identifier: MIT
// What read and stream write their blocks into: an encoder (the format of the samples) over an
// output_sink (the file rules). A block is written as exactly the bytes that arrived, never the
// bytes asked for; a format that can say so marks a short block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "encoder.h"
#include "output_file.h"

namespace korvane_cli {

// One format: begin before the first block, block for each, end once at the end (however it came).
// A format that knows its header only at the end rewrites it with sink.patch when sink.seekable().
class encoder {
public:
    virtual ~encoder() = default;
    virtual bool begin(output_sink&) { return true; }
    virtual bool block(
        output_sink& sink, const uint8_t* data, size_t bytes_got, size_t bytes_asked, uint64_t index) = 0;
    virtual bool end(output_sink&) { return true; }
};

// "json" (each block an array of its samples, comma separated, for the samples array of read
// --json); nullptr for another name. The recording formats (raw, csv, wav, sr) are in formats/.
std::unique_ptr<encoder> make_encoder(const std::string& format);

class recorder {
public:
    // Opens the sink (before the card is touched) and makes the format's encoder: a recording format
    // of formats/ (sr, wav, csv, raw) or "json"; false with the reason.
    bool open(const std::string& target, const std::string& format, bool force, std::string& error);
    bool to_stdout() const { return sink_.is_stdout(); }

    // Writes what comes before the samples, once the card is open (the file names it), and starts
    // the clock of the measured rate; false with the reason (the file is then dropped): a write error
    // (error_number() says which) or a format that cannot be written there (a usage error).
    bool begin(const korvane_formats::recording_info& info, std::string& error);

    // One block: `bytes_got` of the `bytes_asked` arrived at `data`. False on a write error (the
    // recording should then end with finish()).
    bool write(const uint8_t* data, size_t bytes_got, size_t bytes_asked)
    {
        bool written;
        if (recording_) {
            written = recording_->write(data, bytes_got, bytes_asked);
            bytes_ = recording_->samples();
        } else {
            written = encoder_->block(sink_, data, bytes_got, bytes_asked, blocks_);
            bytes_ += bytes_got;
        }
        ++blocks_;
        return written;
    }

    // Ends the format and keeps the file under the name asked, whatever ended the recording; false
    // with the first error (e.g. "cannot write FILE: No space left on device").
    bool finish(std::string& error);
    // The rate the file holds, after finish: the given one, or bytes over the time since begin.
    double sample_rate() const { return sample_rate_; }
    bool sample_rate_measured() const { return !(info_.sample_rate > 0); }
    // Drops the file: the recording never started (no card).
    void abandon() { sink_.abandon(); }

    uint64_t blocks() const { return blocks_; }
    uint64_t bytes() const { return bytes_; }
    // The errno of the failed write, 0 when none (EPIPE: the reader of standard output went away).
    int error_number() const { return direct_ && direct_->error() ? direct_->error() : sink_.error_number(); }

private:
    std::string shown_name() const { return sink_.is_stdout() ? "standard output" : sink_.name(); }

    output_sink sink_;
    std::unique_ptr<encoder> encoder_;
    // A recording format writes straight to the sink's file, with exact counts, so that it can leave
    // the file whole after a failed write (output_sink keeps the file rules).
    std::unique_ptr<korvane_formats::byte_sink> direct_;
    std::unique_ptr<korvane_formats::encoder> recording_;
    korvane_formats::recording_info info_;
    double started_ = 0;
    double sample_rate_ = 0;
    uint64_t blocks_ = 0, bytes_ = 0;
};

}  // namespace korvane_cli
