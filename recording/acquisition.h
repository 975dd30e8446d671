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

namespace korvane_recording {

// How the reads of a recording went. A read that moved fewer bytes than asked is short (one that
// moved none included); a read libusb reported an error for is failed and moved nothing.
struct read_counts {
    uint64_t reads = 0;
    uint64_t bytes = 0;  // bytes that arrived
    uint64_t short_reads = 0;
    uint64_t failed_reads = 0;

    void count(const korvane::core::transfer& result, size_t asked)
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

enum class acquisition_end {
    done,           // the count or the time asked for
    stopped,        // `stopped` said so (the block under way, if its read failed, is dropped)
    read_failed,    // a read failed (give_up_after 0)
    card_gone,      // the card left the bus (a read said -ENODEV, or it was gone when the loop gave up)
    gave_up,        // give_up_after reads in a row moved nothing, the card still on the bus
    write_failed,   // the file took no more
    before_failed,  // before_read said no
};

struct acquisition_plan {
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
    std::function<korvane::core::transfer(uint8_t* block, uint32_t length, size_t& asked)> read;
    // Called about four times a second with the counts so far and the seconds since the start.
    std::function<void(const read_counts&, double)> progress;
};

struct acquisition_result {
    acquisition_end end = acquisition_end::done;
    read_counts counts;
    korvane::core::transfer last;  // the read that ended the recording, when one did
    double seconds = 0;
};

// One read per block, each written as it came before the next read, so that a stop at any point has
// every byte read in the file, and only those. The recorder has begun; the caller finishes it.
acquisition_result acquire(korvane::core::connection& card, recorder& file, const acquisition_plan& plan);

}  // namespace korvane_recording
