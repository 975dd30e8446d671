// SPDX-License-Identifier: MIT
// Every call the recording library makes to the operating system's files, in one place
// (file_system.cpp): where Linux and Windows differ, and where a wide-character Windows call would go.
// Each returns false (or -1) with errno set, as the system call it wraps.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::recording::file_system {

// What `path` is, every symlink followed (stat); false when nothing is there.
bool status(const std::string& path, struct stat& file);
// What an open file is (fstat).
bool status_of(int fd, struct stat& file);
// Whether `path` is a symlink; where a symlink chain ends (the file the data belongs in).
bool follow_links(const std::string& path, std::string& target, std::string& error);
// Whether this process may write `path` (access W_OK).
bool writable(const std::string& path);
// A rename in a sticky folder may replace only a file of the caller's own (or of the folder's
// owner), unless the caller is root: false where it would be refused.
bool may_replace(const std::string& path, const struct stat& file);
// Whether `file` is what this process's standard output already writes.
bool is_own_stdout(const struct stat& file);
// The longest name an entry of `folder` can have.
size_t longest_name(const std::string& folder);

// A new file (never an existing one: EEXIST), for writing; -1 with errno.
int create_new(const std::string& path, unsigned mode_of_old_file);
// A device node, FIFO or socket, to write into it as it is. A FIFO waits for a reader, and that wait
// ends (EINTR) as soon as `stopped` says so.
int open_direct(const std::string& path, const struct stat& file, const std::function<bool()>& stopped);
void close_file(int fd);

// Writes what it can of `size` bytes: the count written, -1 with errno.
long long write_some(int fd, const void* data, size_t size);
// Writes `size` bytes at `offset` without moving the end.
bool write_at(int fd, uint64_t offset, const void* data, size_t size);
// Cuts the file to `size` bytes and goes to its end.
bool cut(int fd, uint64_t size);
// True for a file on a disk, false for a pipe, a terminal or a device.
bool is_seekable(int fd);
// Allocates `size` bytes from `offset` without changing the file's size; false only when the file
// system said it has no room (where it cannot tell ahead, true).
bool allocate(int fd, uint64_t offset, uint64_t size);
// The file's data to the disk (fsync; FlushFileBuffers on Windows).
bool sync_file(int fd);
// The folder's entries to the disk, so that a rename survives a power cut.
bool sync_folder(const std::string& folder);

// Replaces `to` with `from` in one step.
bool rename_over(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);

// Takes the lock file `path` for this process: its descriptor, or -1 with errno (EWOULDBLOCK when
// another process holds it, `holder` then its process number where the system can tell, else 0).
int take_lock(const std::string& path, long& holder);
// Gives the lock back and removes its file.
void drop_lock(int fd, const std::string& path);

// This process's number, to give temporary files a name no other run uses.
long process_id();
// Raw bytes to standard output must not be translated (Windows turns \n into \r\n otherwise).
void set_stdout_binary();

}  // namespace korvane::recording::file_system
