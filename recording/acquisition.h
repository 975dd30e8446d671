// SPDX-License-Identifier: MIT
// The one acquisition loop: reads from a card's connection into a recorder until a stop condition
// (a count, a time, the caller's signal, a failure). `korvane read`, `korvane stream` and the Python
// module's Card.record() all record through it; the caller owns the signals and says through
// `stopped` when one came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "korvane_core.h"
#include "recorder.h"

namespace korvane::recording {

// How the reads of a recording went. A read that moved fewer bytes than asked is short (one that
// moved none included); a read libusb reported an error for is failed and moved nothing.
struct ReadCounts {
    uint64_t reads = 0;
    uint64_t bytes = 0;  // bytes that arrived
    uint64_t short_reads = 0;
    uint64_t failed_reads = 0;

    void count(const korvane::core::Transfer& result, size_t asked)
    {
        ++reads;
        if (result.failed()) {
            ++failed_reads;
        } else {
            bytes += static_cast<uint64_t>(result.bytes);
            short_reads += static_cast<size_t>(result.bytes) < asked;
        }
    }
    bool all_whole() const { return short_reads == 0 && failed_reads == 0; }
    // "0 short reads, 1 failed read"
    std::string text() const;
};

enum class AcquisitionEnd {
    Done,          // the count or the time asked for
    Stopped,       // `stopped` said so (the block under way, if its read failed, is dropped)
    ReadFailed,    // a read failed (give_up_after 0)
    CardGone,      // the card left the bus (a read said -ENODEV, or it was gone when the loop gave up)
    GaveUp,        // give_up_after reads in a row moved nothing, the card still on the bus
    WriteFailed,   // the file took no more
    BeforeFailed,  // before_read said no
};

struct AcquisitionPlan {
    uint32_t block_size = 16384;
    uint64_t blocks = 0;  // reads to make; 0: no limit
    uint64_t bytes = 0;   // bytes to read; 0: no limit
    double seconds = 0;   // 0: no time limit
    // 0: the first failed read ends the recording. N: a read that fails or moves nothing is counted
    // and the recording goes on, until N of them come in a row (a card that stopped answering).
    int give_up_after = 0;
    std::function<bool()> stopped;      // checked before each read and after a failed one
    std::function<bool()> before_read;  // e.g. a message sent before each read; false ends the recording
    // One read of `length` bytes into `block`, setting `asked` to the bytes that make it whole (when
    // a reply says its own length); empty: channel three.
    std::function<korvane::core::Transfer(uint8_t* block, uint32_t length, size_t& asked)> read;
    // Called about four times a second with the counts so far and the seconds since the start.
    std::function<void(const ReadCounts&, double)> progress;
};

struct AcquisitionResult {
    AcquisitionEnd end = AcquisitionEnd::Done;
    ReadCounts counts;
    korvane::core::Transfer last;  // the read that ended the recording, when one did
    double seconds = 0;
};

// One read per block, each written as it came before the next read, so that a stop at any point has
// every byte read in the file, and only those. The recorder has begun; the caller finishes it.
AcquisitionResult acquire(korvane::core::Connection& card, Recorder& file, const AcquisitionPlan& plan);

}  // namespace korvane::recording
