// SPDX-License-Identifier: MIT
// Where a recording's bytes go, and the rules that keep a file whole:
// - a regular file (new or existing) is written under a temporary name in its folder,
//   .NAME.PID.part, and renamed onto the name asked when the recording ends, however it ends (done,
//   stopped by a signal, a write error, a card that went away), so it holds everything written. The
//   file is flushed to the disk every few seconds, before the rename, and its folder after it. Only
//   SIGKILL, a crash or a power cut can leave the temporary file, which then holds what was flushed;
//   a rename that fails leaves it too, and the message names it. Nothing recorded is removed: only a
//   temporary file that got no byte (a disk full from the start) is, and the old file stays as it was;
// - one recording at a time writes a name: a lock file beside it (.NAME.lock) refuses a second one;
// - a device node, FIFO, socket or the process's own standard output is written directly;
// - "-" is standard output; a symlink is followed to its target;
// - a folder, a read-only target (unless forced), a target the rename could not replace, a name the
//   folder cannot hold with its temporary name, or one another recording writes is refused by `open`,
//   before the card is touched.
// Writes are exact: a short count means the write failed, so a format knows what the file holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::recording {

class Sink {
public:
    Sink() = default;
    // A temporary file is finished (renamed) if it holds bytes, removed if it holds none.
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Checks and opens `target` (see above); false with the reason in `error` and its errno in
    // error(). A FIFO's wait for a reader ends when `stopped` says so.
    bool open(const std::string& target, bool force, std::string& error, const std::function<bool()>& stopped = {});
    bool is_stdout() const { return stdout_; }
    // True for a regular file (written under its temporary name): patch and truncate need one.
    bool seekable() const { return seekable_; }

    // Appends; returns how many bytes reached the file. Fewer than `size` means it failed, with the
    // errno in error(); the sink then refuses further writes.
    size_t write(const void* data, size_t size);
    // The bytes appended so far: what the file holds.
    uint64_t written() const { return written_; }
    // 0, or the errno of the first failure (EPIPE: the reader of standard output went away).
    int error() const { return errno_; }

    // Overwrites `size` bytes at `offset`, inside what was written; needs no new room on the disk.
    bool patch(uint64_t offset, const void* data, size_t size);
    // Cuts the file to its first `size` bytes.
    bool truncate(uint64_t size);
    // Makes sure the file can grow to `end` bytes without running out of room, by allocating the
    // blocks ahead without changing the file's size. False when the file system has no room; true
    // where the file system or the platform cannot tell ahead (then a later write may still fail).
    bool reserve(uint64_t end);
    // Gives back the room reserve() took beyond what was written.
    void release_reserve();
    // Whether a reserve() found the disk full.
    bool full() const { return full_; }

    // Flushes to the disk, closes and renames a temporary file onto the name asked (then flushes
    // the folder). Called on every ending, a failed one included; false with the reason (the first
    // error seen): a write error, or a rename that failed, which names the file the recording is in.
    bool finish(std::string& error);

    // Removes the temporary file of a recording that never began (no sample in it: its header was
    // refused), leaving the old file as it was.
    void drop();

    const std::string& name() const { return target_; }
    // The file written into until finish: the temporary file, or the target itself.
    const std::string& temporary() const { return temporary_; }

private:
    // A long recording loses at most this much of its end to a crash.
    static constexpr std::chrono::seconds kSyncPeriod{2};
    bool fail(int number);
    std::string shown_name() const { return stdout_ ? std::string("standard output") : target_; }

    int fd_ = -1;
    int errno_ = 0;
    bool stdout_ = false;
    bool seekable_ = false;
    bool full_ = false;
    uint64_t written_ = 0;
    uint64_t reserved_ = 0;
    std::chrono::steady_clock::time_point next_sync_{};
    std::string target_;     // the name asked
    std::string final_;      // where the data goes: the target, or a symlink's target
    std::string temporary_;  // empty when written directly
    std::string lock_;       // the lock file, while held
    int lock_fd_ = -1;
};

// The reason a write failed, as the system says it ("No space left on device").
std::string write_error(const Sink& sink);

}  // namespace korvane::recording
