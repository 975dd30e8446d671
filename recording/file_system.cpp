// SPDX-License-Identifier: MIT
// The recording library's calls to the system's files: those both systems share, then Windows' and Linux' apart.
#include "file_system.h"

#include "utf8_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0  // POSIX files have no text mode
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows handles are not inherited by default
#endif

namespace korvane::recording::file_system {

namespace fs = std::filesystem;

bool status(const std::string& path, struct stat& file) { return recording::utf8_files::stat_file(path, file) == 0; }
bool status_of(int fd, struct stat& file) { return ::fstat(fd, &file) == 0; }

bool follow_links(const std::string& start, std::string& target, std::string& error)
{
    fs::path path = recording::utf8_files::path_of(start);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            target = recording::utf8_files::name_of(path);
            return true;
        }
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    error = std::strerror(ELOOP);
    return false;
}

bool writable(const std::string& path) { return recording::utf8_files::access_file(path, 2 /* W_OK */) == 0; }

void close_file(int fd) { ::close(fd); }

bool rename_over(const std::string& from, const std::string& to)
{
    return recording::utf8_files::rename_file(from, to) == 0;
}

bool remove_file(const std::string& path) { return recording::utf8_files::remove_file(path) == 0; }

#if defined(_WIN32)

bool may_replace(const std::string&, const struct stat&) { return true; }
bool is_own_stdout(const struct stat&) { return false; }
size_t longest_name(const std::string&) { return 255; }

int create_new(const std::string& path, unsigned)
{
    return recording::utf8_files::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
}

int open_direct(const std::string& path, const struct stat&, const std::function<bool()>&)
{
    return recording::utf8_files::open_file(path, O_WRONLY | O_BINARY);
}

long long write_some(int fd, const void* data, size_t size)
{
    return _write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
bool is_seekable(int fd) { return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK; }
// Windows has no positioned write: a patch seeks away and back.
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
bool allocate(int, uint64_t, uint64_t) { return true; }
bool sync_file(int fd) { return _commit(fd) == 0; }  // FlushFileBuffers
// NTFS journals its folder entries itself; a folder cannot be opened to flush it.
bool sync_folder(const std::string&) { return true; }

// Windows locks by opening: a file opened without sharing cannot be opened again until it is closed,
// and closing it deletes it (a crash included). The holder cannot be asked for its process number.
int take_lock(const std::string& path, long& holder)
{
    holder = 0;
    int fd = -1;
    const int flags = _O_RDWR | _O_CREAT | _O_BINARY | _O_TEMPORARY;  // _O_TEMPORARY: deleted on close
    if (_wsopen_s(&fd, recording::utf8_files::wide_name(path).c_str(), flags, _SH_DENYRW, _S_IREAD | _S_IWRITE) != 0) {
        if (errno == EACCES) errno = EWOULDBLOCK;
        return -1;
    }
    return fd;
}
void drop_lock(int fd, const std::string&) { ::close(fd); }

long process_id() { return _getpid(); }
void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }

#else

bool may_replace(const std::string& path, const struct stat& file)
{
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return true;
    const uid_t me = geteuid();
    return me == 0 || file.st_uid == me || dir.st_uid == me;
}

bool is_own_stdout(const struct stat& file)
{
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

size_t longest_name(const std::string& folder)
{
    const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : 255;
}

int create_new(const std::string& path, unsigned mode_of_old_file)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && mode_of_old_file) (void)fchmod(fd, mode_of_old_file & 07777);  // the replacement keeps it
    return fd;
}

namespace {

int connect_socket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A FIFO opens for writing only once it has a reader; waiting in a non-blocking loop lets a stop
// signal end the wait (a blocking open would be restarted after the signal's handler).
int open_fifo(const std::string& path, const std::function<bool()>& stopped)
{
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) return -1;
        if (stopped && stopped()) {
            errno = EINTR;
            return -1;
        }
        usleep(20000);
    }
}

}  // namespace

int open_direct(const std::string& path, const struct stat& file, const std::function<bool()>& stopped)
{
    if (S_ISSOCK(file.st_mode)) return connect_socket(path);
    if (S_ISFIFO(file.st_mode)) return open_fifo(path, stopped);
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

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
bool allocate(int fd, uint64_t offset, uint64_t size)
{
#if defined(__linux__)
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size)) != 0)
        return errno != ENOSPC;
#else
    (void)fd, (void)offset, (void)size;
#endif
    return true;
}
bool sync_file(int fd) { return fsync(fd) == 0; }
bool sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// flock on a file beside the recording, holding the holder's process number. A lock file another
// run removed while this one waited for it is not the lock any more: taken again.
int take_lock(const std::string& path, long& holder)
{
    holder = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int number = errno;
            char text[32] = {};
            if (pread(fd, text, sizeof text - 1, 0) > 0) holder = std::strtol(text, nullptr, 10);
            ::close(fd);
            errno = number;
            return -1;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string text = std::to_string(getpid()) + "\n";
            if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text.data(), text.size(), 0);
            return fd;
        }
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}
void drop_lock(int fd, const std::string& path)
{
    ::unlink(path.c_str());  // while still held, so that no other run takes a file about to go
    ::close(fd);
}

long process_id() { return static_cast<long>(getpid()); }
void set_stdout_binary() {}

#endif

}  // namespace korvane::recording::file_system
