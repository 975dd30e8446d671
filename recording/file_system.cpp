// SPDX-License-Identifier: MIT
#include "byte_sink.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvane_formats {

namespace {

// The few calls where Windows' C run time and POSIX differ in name; Windows has no positioned write,
// so a patch there seeks away and back.
#if defined(_WIN32)
long long write_some(int fd, const void* data, size_t size)
{
    return _write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
bool is_seekable(int fd) { return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK; }
bool write_at(int fd, uint64_t offset, const void* data, size_t size)
{
    const long long end = _lseeki64(fd, 0, SEEK_END);
    const bool done = end >= 0 && _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0 &&
                      _write(fd, data, static_cast<unsigned>(size)) == static_cast<int>(size);
    _lseeki64(fd, end, SEEK_SET);
    return done;
}
bool cut(int fd, uint64_t size)
{
    return _chsize_s(fd, static_cast<long long>(size)) == 0 && _lseeki64(fd, 0, SEEK_END) >= 0;
}
#else
long long write_some(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
bool is_seekable(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}
bool write_at(int fd, uint64_t offset, const void* data, size_t size)
{
    return pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}
bool cut(int fd, uint64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0 && lseek(fd, 0, SEEK_END) >= 0; }
#endif

}  // namespace

byte_sink::byte_sink(int fd) : fd_(fd), seekable_(is_seekable(fd)) {}

size_t byte_sink::write(const void* data, size_t size)
{
    if (error_) return 0;
    const char* next = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const long long wrote = write_some(fd_, next + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error_ = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    written_ += done;
    return done;
}

bool byte_sink::patch(uint64_t offset, const void* data, size_t size)
{
    if (!seekable_ || offset + size > written_) return false;
    return write_at(fd_, offset, data, size);
}

bool byte_sink::truncate(uint64_t size)
{
    if (!seekable_ || size > written_ || !cut(fd_, size)) return false;
    written_ = size;
    return true;
}

bool byte_sink::reserve(uint64_t end)
{
    if (end <= reserved_ || !seekable_) return true;
#if defined(__linux__)
    const int status =
        fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_), static_cast<off_t>(end - reserved_));
    if (status != 0 && errno == ENOSPC) return false;
#endif
    reserved_ = end;
    return true;
}

void byte_sink::release_reserve()
{
    // Blocks allocated beyond the end stay the file's until it is cut back to its own size.
    if (reserved_ > written_ && seekable_) cut(fd_, written_);
    reserved_ = 0;
}

}  // namespace korvane_formats
