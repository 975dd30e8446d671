// SPDX-License-Identifier: MIT
// Card, the module's open card: its exchanges, each with the GIL released, and its recording.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "exceptions.h"
#include "korvane_core.h"

namespace korvane::python {

namespace py = pybind11;
using korvane::core::CardRecord;
using korvane::core::Connection;
using korvane::core::Transfer;

// One open card. Closed by close(), by leaving a `with` block, or when garbage-collected.
//
// Threads. Each exchange holds the card's lock for the time of one transfer, with the GIL released;
// a read of many blocks takes it for each block. close() marks the card closed at once, then waits
// for the lock (the transfer in flight ends within its timeout), so a thread reading the card
// gets Error("the card is closed") at its next block, never a closed handle.
class Card {
public:
    explicit Card(Connection&& link) : link_(std::move(link)) {}

    const CardRecord& record() const { return link_.card(); }
    bool closed() const { return closing_.load(std::memory_order_acquire); }

    void close();

    int version() { return reply_value(&Connection::version, "firmware version request"); }
    int mode() { return reply_value(&Connection::mode, "mode request"); }

    void set_mode(uint16_t value, uint16_t index, const py::object& timeout);

    void write(py::bytes message, const py::object& timeout);

    // The card's answer to the last message, without its length byte. A reply shorter than its
    // length byte says raises ShortRead with .data, the message bytes that came.
    py::bytes read_channel2(const py::object& timeout);

    // n_blocks reads of block_size bytes into a new array. Bytes that did not arrive are zero, never
    // memory's old contents: the array starts uninitialised, so each short or missing block's rest is
    // cleared.
    py::array_t<uint8_t> read(py::ssize_t n_blocks, py::ssize_t block_size, const py::object& timeout);

    // Whole blocks of block_size bytes into the caller's writable, contiguous byte buffer (a numpy
    // uint8 array, a bytearray), which it fills: nothing is allocated on the way. A numpy array is
    // taken through its own fields: its buffer export allocates each time.
    void read_into(const py::object& buffer, py::ssize_t block_size, const py::object& timeout);

    // One read of up to block_size bytes into a new array of exactly the bytes that arrived.
    py::array_t<uint8_t> read_block(py::ssize_t block_size, const py::object& timeout);

    // Clears a halt of `endpoint` (0x02, 0x82 or 0x83), as after a Stall.
    void clear_halt(const py::object& endpoint);

    void reset();

    // Channel three into a file through the recording library the korvane tool records with: its
    // formats (by the file's extension unless `format` says), its file rules (written under a
    // temporary name and renamed, devices and FIFOs written directly, checked before the card is
    // touched) and its acquisition loop. Ends after `seconds` or `blocks` reads (both None: when
    // interrupted), at a failed read, at Ctrl+C, or at SIGTERM or SIGHUP when those are at their
    // default action (the file is finished, then the signal ends the process as it would have).
    // Returns the totals of `korvane stream --json`; a failed read or an interrupt is raised after
    // the file is done, a file error as an OSError with its errno.
    py::dict record_to(py::object path_like, std::optional<std::string> format, std::optional<double> seconds,
        std::optional<uint64_t> blocks, py::ssize_t block_size, std::optional<double> samplerate, bool force);

private:
    // read_into's reads: the buffer's `length` bytes as whole blocks.
    void fill(const py::object& buffer, uint8_t* data, py::ssize_t length, py::ssize_t block_size, int timeout_ms);

    // Runs `exchange` on the open connection with the GIL released and the card's lock held;
    // raises Error("the card is closed") when close() has begun.
    template <typename Exchange>
    void locked(Exchange&& exchange)
    {
        bool open;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(mutex_);
            open = !closing_.load(std::memory_order_relaxed) && link_.is_open();
            if (open) exchange(link_);
        }
        if (!open) raise(errors.error, "the card is closed");
    }

    // n_blocks reads of block_size bytes into `data` (the memory of `owner`), one lock and one
    // Python signal check a block, so that Ctrl+C is a KeyboardInterrupt within a block's time, its
    // .blocks the whole blocks read. A first read that fails raises its transfer error; a short
    // read, or a failure after whole blocks, raises ShortRead.
    void read_blocks(
        const py::object& owner, uint8_t* data, py::ssize_t n_blocks, py::ssize_t block_size, int timeout_ms);

    // Reads after a short one are still made, so that the exception holds every block the card sent;
    // a failure ends them (nothing is read after it). Then raises ShortRead with the blocks, each
    // block's byte count and the error that ended the read.
    [[noreturn]] void raise_short_read(const py::object& owner, uint8_t* data, py::ssize_t n_blocks,
        py::ssize_t block_size, py::ssize_t first, Transfer result, int timeout_ms);

    void require_open() const;

    static void check_sizes(py::ssize_t n_blocks, py::ssize_t block_size);

    int reply_value(Connection::Reply (Connection::*ask)(int), const char* what);

    Connection link_;
    std::mutex mutex_;
    std::atomic<bool> closing_{false};
};

// Opens the card that `card` names for open(): None for the first card, an index, or a name
// ("BUS.ADDRESS" or a serial); raises NoCard, AccessDenied or Error when it cannot.
std::unique_ptr<Card> open_card(const py::object& card);

}  // namespace korvane::python
