// SPDX-License-Identifier: MIT
// Recording formats: an encoder turns the card's bytes (one 8-bit sample each) into a file that the
// field's tools open, or into the samples array of `read --json`. The recorder calls begin once,
// write once a block as the blocks come and finish on every ending (done, interrupted, disk full,
// card gone); after finish the file is whole, holding every sample that write accepted.
//
// This folder depends on the standard library, libarchive (for sigrok sessions) and, for its
// acquisition loop only, the card library's core: the korvane tool and the Python module record
// through it, and it knows nothing of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "sink.h"

namespace korvane::recording {

// What a file says about where its samples came from.
struct RecordingInfo {
    std::string tool;  // "korvane 1.0.0.1"
    std::string card;  // the card as `korvane scan` prints it
    std::string channel_name = "CH3";
    double sample_rate = 0;    // Hz as the user gave it; 0: measured, known only at finish
    bool time_column = false;  // CSV: a column of each sample's time in seconds
    std::time_t started = 0;   // wall-clock time of the first read
};

class Encoder {
public:
    virtual ~Encoder() = default;

    // Writes what comes before the samples; false with the reason in `error` when the format cannot
    // be written to this sink with this information (a WAV to a pipe needs its rate up front).
    virtual bool begin(const RecordingInfo& info, std::string& error) = 0;
    // One read: `got` bytes in `data` of the `asked` the read asked for. False when the file cannot
    // take them (error() says why); the samples written before stay, and finish still makes the file
    // whole.
    virtual bool write(const uint8_t* data, size_t got, size_t asked) = 0;
    // Completes the file with the final sample rate (the given one, or the measured one when none was
    // given); false with the reason in `error` when a part of the ending could not be written. Called
    // once, after begin, whatever happened.
    virtual bool finish(double sample_rate, std::string& error) = 0;

    // The samples the file holds.
    uint64_t samples() const { return samples_; }
    // Why the last write was refused.
    const std::string& error() const { return error_; }
    // The blocks that waited for the file to take the ones before (the recording fell behind the
    // card): only an encoder with a queue counts them.
    uint64_t fell_behind() const { return fell_behind_; }

protected:
    uint64_t samples_ = 0;
    uint64_t fell_behind_ = 0;
    std::string error_;
};

// `inner` on a thread of its own: write copies the block into a queue of at most `queue_bytes` and
// returns (waiting only while the queue is full, counted by fell_behind), so that the next read
// starts at once. A refusal (a full disk) shows at a later write or at finish; finish writes what is
// queued, then finishes `inner`, and samples() is then exact. begin, write and finish are called
// from one thread.
std::unique_ptr<Encoder> in_background(std::unique_ptr<Encoder> inner, size_t queue_bytes = size_t{8} << 20);

}  // namespace korvane::recording
