// SPDX-License-Identifier: MIT
// What a recording writes its blocks into: an encoder (a format of the table, formats.h) on a thread
// of its own, over a sink (the file rules). A block is written as exactly the bytes that arrived,
// never the bytes asked for; a format that can say so marks a short block.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "encoder.h"
#include "sink.h"

namespace korvane::recording {

class Recorder {
public:
    // Opens the sink (before the card is touched) and makes the format's encoder (a name of the
    // table); false with the reason, error_number() then its errno. A FIFO's wait for a reader ends
    // when `stopped` says so.
    bool open(const std::string& target, const std::string& format, bool force, std::string& error,
        const std::function<bool()>& stopped = {});
    bool to_stdout() const { return sink_.is_stdout(); }

    // Writes what comes before the samples, once the card is open (the file names it), and starts
    // the clock of the measured rate; false with the reason (the file is then dropped, an old one
    // left as it was): a write error (error_number() says which) or a format that cannot be written
    // there (a usage error).
    bool begin(const RecordingInfo& info, std::string& error);

    // One block: `bytes_got` of the `bytes_asked` arrived at `data`. False when the file takes no more
    // (the recording should then end with finish()).
    bool write(const uint8_t* data, size_t bytes_got, size_t bytes_asked)
    {
        ++blocks_;
        return encoder_->write(data, bytes_got, bytes_asked);
    }

    // Ends the format and keeps the file under the name asked, whatever ended the recording; false
    // with the first error (e.g. "cannot write FILE: No space left on device").
    bool finish(std::string& error);
    // The rate the file holds, after finish: the given one, or bytes over the time since begin.
    double sample_rate() const { return sample_rate_; }
    bool sample_rate_measured() const { return !(info_.sample_rate > 0); }

    uint64_t blocks() const { return blocks_; }
    // The card's bytes the file holds (exact after finish).
    uint64_t bytes() const { return encoder_ ? encoder_->samples() : 0; }
    // The blocks that waited because the file was slower than the card.
    uint64_t fell_behind() const { return encoder_ ? encoder_->fell_behind() : 0; }
    // The errno of the failed open or write, 0 when none (EPIPE: the reader of standard output went away).
    int error_number() const { return sink_.error() ? sink_.error() : sink_.full() ? ENOSPC : 0; }
    const std::string& name() const { return sink_.name(); }

private:
    std::string shown_name() const { return sink_.is_stdout() ? "standard output" : sink_.name(); }

    Sink sink_;
    std::unique_ptr<Encoder> encoder_;
    RecordingInfo info_;
    double started_ = 0;
    double sample_rate_ = 0;
    uint64_t blocks_ = 0;
};

}  // namespace korvane::recording
