// SPDX-License-Identifier: MIT
// Where an encoder's bytes go: a file descriptor written with exact counts, so that after any failure
// the encoder knows how many of its bytes are in the file and can leave it whole. Also what a
// recording file needs beyond appending: patching bytes already written (a header's sizes), cutting
// the file back (a half-written line) and reserving room ahead (the end of a zip archive).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane_formats {

class byte_sink {
public:
    // Writes to `fd`, which stays the caller's: the sink neither opens nor closes it.
    explicit byte_sink(int fd);

    // Appends; returns how many bytes reached the file. Fewer than `size` means it failed, with the
    // reason in error(); the sink then refuses further writes.
    size_t write(const void* data, size_t size);
    // The bytes appended so far.
    uint64_t written() const { return written_; }
    // 0, or the errno of the first failure.
    int error() const { return error_; }

    // True for a file, false for a pipe, a terminal or a device; patch and truncate need one.
    bool seekable() const { return seekable_; }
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

private:
    int fd_;
    bool seekable_;
    uint64_t written_ = 0;
    uint64_t reserved_ = 0;
    int error_ = 0;
};

}  // namespace korvane_formats
