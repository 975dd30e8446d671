// SPDX-License-Identifier: MIT
// A recording's file: written under a temporary name, locked, flushed, and renamed whole at its end.
#include "sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_system.h"

namespace korvane::recording {

namespace os = file_system;

namespace {

std::string reason(int number) { return std::strerror(number); }

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string base_of(const std::string& path) { return path.substr(folder_of(path).size()); }

// "." NAME SUFFIX beside `target`, NAME shortened (on a character boundary) so that the name is no
// longer than the longest name the folder takes; the leading dot keeps it out of a plain listing.
std::string hidden_name(const std::string& target, const std::string& suffix, size_t longest)
{
    const std::string base = base_of(target);
    size_t keep = std::min(base.size(), longest > suffix.size() + 1 ? longest - 1 - suffix.size() : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return folder_of(target) + "." + base.substr(0, keep) + suffix;
}

// ".NAME.PID.part" (".NAME.PID-K.part" for the K-th try): the process number tells whose it is.
std::string temporary_name(const std::string& target, int attempt, size_t longest)
{
    return hidden_name(target,
        "." + std::to_string(os::process_id()) + (attempt ? "-" + std::to_string(attempt) : std::string()) + ".part",
        longest);
}

}  // namespace

Sink::~Sink()
{
    std::string ignored;
    if (written_ == 0) drop();
    if (fd_ >= 0) finish(ignored);
}

void Sink::drop()
{
    if (fd_ < 0 || temporary_.empty()) return;
    os::close_file(fd_);
    fd_ = -1;
    os::remove_file(temporary_);
    temporary_.clear();
    if (lock_fd_ >= 0) os::drop_lock(lock_fd_, lock_);
    lock_fd_ = -1;
}

bool Sink::fail(int number)
{
    if (!errno_) errno_ = number;
    return false;
}

bool Sink::open(const std::string& target, bool force, std::string& error, const std::function<bool()>& stopped)
{
    target_ = target;
    // Every refusal carries its errno, for a caller that raises it (Python's OSError).
    const auto refuse = [&](int number, const std::string& why) {
        errno_ = number;
        error = why;
        return false;
    };
    if (target.empty()) return refuse(ENOENT, "an empty file name");
    if (target == "-") {
        stdout_ = true;
        std::fflush(stdout);
        os::set_stdout_binary();
        fd_ = 1;
        return true;
    }
    // stat follows every link, /dev/stdout's /proc link to a pipe or socket included.
    struct stat file;
    const bool exists = os::status(target, file);
#if defined(_WIN32)
    // Windows' devices (NUL, CON, COM1...) have no file stat could find: opened, they tell what they are.
    if (!exists) {
        const int device = os::open_direct(target, file, stopped);
        if (device >= 0 && os::status_of(device, file) && !S_ISREG(file.st_mode)) {
            fd_ = device;
            return true;
        }
        if (device >= 0) os::close_file(device);
    }
#endif
    if (exists && os::is_own_stdout(file)) {
        stdout_ = true;
        std::fflush(stdout);
        fd_ = 1;
        return true;
    }
    if (exists && S_ISDIR(file.st_mode)) return refuse(EISDIR, target + " is a folder");
    if (exists && !S_ISREG(file.st_mode)) {
        fd_ = os::open_direct(target, file, stopped);
        if (fd_ < 0) return refuse(errno, "cannot write " + target + ": " + reason(errno));
        return true;
    }
    // A regular file, or none yet: the temporary file goes beside the file a symlink names.
    std::string why;
    if (!os::follow_links(target, final_, why)) return refuse(ELOOP, "cannot write " + target + ": " + why);
    if (exists) {
        const bool read_only = (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || !os::writable(final_);
        if (read_only && !force) return refuse(EACCES, target + " is read-only (--force replaces it)");
        if (!os::may_replace(final_, file))
            return refuse(EPERM, "cannot replace " + target + ": it belongs to another user in a sticky folder");
    }
    // A name the folder cannot hold would fail only at the rename, after the recording.
    const size_t longest = os::longest_name(folder_of(final_));
    if (base_of(final_).size() > longest)
        return refuse(ENAMETOOLONG, "cannot write " + target + ": its folder holds names of at most " +
                                        std::to_string(longest) + " bytes (give a shorter name)");
    // One recording a name: a second one would be lost at the first one's rename.
    lock_ = hidden_name(final_, ".lock", longest);
    long holder = 0;
    lock_fd_ = os::take_lock(lock_, holder);
    if (lock_fd_ < 0) {
        const int number = errno;
        const std::string taken = lock_;
        lock_.clear();
        if (number != EWOULDBLOCK) return refuse(number, "cannot write " + target + ": " + reason(number));
        return refuse(EBUSY, "cannot write " + target + ": another recording writes it (" +
                                 (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) +
                                 ", lock file " + taken + ")");
    }
    // A name taken already is another run's (one killed with this process number, say): never touched.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temporary_ = temporary_name(final_, attempt, longest);
        fd_ = os::create_new(temporary_, exists ? file.st_mode : 0);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int number = errno;
        temporary_.clear();
        os::drop_lock(lock_fd_, lock_);
        lock_fd_ = -1;
        return refuse(number, "cannot write " + target + ": " + reason(number));
    }
    seekable_ = true;
    next_sync_ = std::chrono::steady_clock::now() + kSyncPeriod;
    return true;
}

size_t Sink::write(const void* data, size_t size)
{
    if (errno_ || fd_ < 0) return 0;
    const char* next = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const long long wrote = os::write_some(fd_, next + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            fail(wrote < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    written_ += done;
    // A crash loses at most the last few seconds: what is older is on the disk.
    if (seekable_ && std::chrono::steady_clock::now() >= next_sync_) {
        os::sync_file(fd_);
        next_sync_ = std::chrono::steady_clock::now() + kSyncPeriod;
    }
    return done;
}

bool Sink::patch(uint64_t offset, const void* data, size_t size)
{
    if (!seekable_ || offset + size > written_) return false;
    return os::write_at(fd_, offset, data, size) || fail(errno);
}

bool Sink::truncate(uint64_t size)
{
    if (!seekable_ || size > written_ || !os::cut(fd_, size)) return false;
    written_ = size;
    return true;
}

bool Sink::reserve(uint64_t end)
{
    if (end <= reserved_ || !seekable_) return true;
    const uint64_t from = reserved_ > written_ ? reserved_ : written_;
    if (end > from && !os::allocate(fd_, from, end - from)) {
        full_ = true;
        return false;
    }
    reserved_ = end;
    return true;
}

void Sink::release_reserve()
{
    // Blocks allocated beyond the end stay the file's until it is cut back to its own size.
    if (reserved_ > written_ && seekable_) os::cut(fd_, written_);
    reserved_ = 0;
}

bool Sink::finish(std::string& error)
{
    if (fd_ < 0) return true;
    if (reserved_) release_reserve();
    if (seekable_ && !os::sync_file(fd_)) fail(errno);
    if (!stdout_) os::close_file(fd_);
    fd_ = -1;
    bool kept = true;
    if (!temporary_.empty()) {
        if (written_ == 0 && (errno_ || full_)) {
            // Not a byte reached the file (a disk full from the start): the old file, if any, is
            // worth more than an empty one.
            os::remove_file(temporary_);
            error = "cannot write " + target_ + ": " + reason(errno_ ? errno_ : ENOSPC) + " (nothing was written; " +
                    target_ + " is as it was)";
            kept = false;
        } else if (!os::rename_over(temporary_, final_)) {
            // The recording stays where it is, named, for the user to move.
            error = "cannot rename " + temporary_ + " to " + final_ + ": " + reason(errno) + "; the recording is in " +
                    temporary_;
            kept = false;
        } else {
            os::sync_folder(folder_of(final_));
        }
        temporary_.clear();
    }
    if (lock_fd_ >= 0) os::drop_lock(lock_fd_, lock_);
    lock_fd_ = -1;
    if (!kept) return false;
    if (errno_) {
        error = "cannot write " + shown_name() + ": " + reason(errno_);
        return false;
    }
    return true;
}

std::string write_error(const Sink& sink) { return std::strerror(sink.error() ? sink.error() : EIO); }

}  // namespace korvane::recording
