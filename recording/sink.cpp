// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "host_system.h"

#if defined(_WIN32)
#include <io.h>
#else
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

namespace korvane_cli {

namespace fs = std::filesystem;

namespace {

// The longest name a folder entry can have on the systems we run on (NAME_MAX, and Windows' 255).
constexpr size_t kMaxName = 255;

std::string reason(int number) { return std::strerror(number); }

// The symlink chain followed to its end: the file the data belongs in (which may not exist yet).
bool follow_links(fs::path path, fs::path& target, std::string& error)
{
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            target = path;
            return true;
        }
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    error = reason(ELOOP);
    return false;
}

// ".NAME.PID.part" beside `target` (".NAME.PID-K.part" for the K-th try), NAME shortened (on a
// character boundary) so that the temporary name is no longer than the longest name the folder takes.
fs::path temporary_name(const fs::path& target, int attempt)
{
    const std::string base = target.filename().string();
    const std::string suffix =
        "." + std::to_string(process_id()) + (attempt ? "-" + std::to_string(attempt) : std::string()) + ".part";
    size_t keep = std::min(base.size(), kMaxName - 1 - suffix.size());
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return target.parent_path() / ("." + base.substr(0, keep) + suffix);
}

#if !defined(_WIN32)
// A rename in a sticky folder may replace only a file of the caller's own (or of the folder's owner),
// unless the caller is root; the kernel finds out only at the rename, after the recording.
bool sticky_forbids_replacing(const fs::path& target, const struct stat& file)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
    const uid_t me = geteuid();
    return me != 0 && file.st_uid != me && dir.st_uid != me;
}

bool is_own_stdout(const struct stat& file)
{
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

int connect_socket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A FIFO opens for writing only once it has a reader; waiting in a non-blocking loop lets a stop
// signal end the wait.
int open_fifo(const fs::path& path)
{
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) return -1;
        if (stop_signal()) {
            errno = EINTR;
            return -1;
        }
        usleep(20000);
    }
}
#endif

// Opens a device node, FIFO or socket to write into it as it is; -1 with errno set.
int open_direct(const fs::path& path, const struct stat& file)
{
#if defined(_WIN32)
    (void)file;
    return ::open(path.string().c_str(), O_WRONLY | O_BINARY);
#else
    if (S_ISSOCK(file.st_mode)) return connect_socket(path);
    if (S_ISFIFO(file.st_mode)) return open_fifo(path);
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
}

bool write_all(int fd, const uint8_t* data, size_t bytes, int& number)
{
    while (bytes > 0) {
        const auto chunk = static_cast<unsigned>(std::min<size_t>(bytes, size_t{1} << 30));
        const auto done = ::write(fd, data, chunk);
        if (done < 0) {
            if (errno == EINTR) continue;
            number = errno;
            return false;
        }
        if (done == 0) {
            number = EIO;
            return false;
        }
        data += done;
        bytes -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

output_sink::output_sink() : buffer_(new uint8_t[kBuffer]) {}

output_sink::~output_sink()
{
    if (fd_ >= 0 && !temporary_.empty())
        abandon();
    else if (fd_ >= 0 && !stdout_)
        ::close(fd_);
}

bool output_sink::open(const std::string& target, bool force, std::string& error)
{
    // From here a stop signal lets the command finish its file instead of dying with it half written.
    catch_stop_signals();
    target_ = target;
    if (target.empty()) {
        error = "an empty file name";
        return false;
    }
    if (target == "-") {
        stdout_ = true;
        std::fflush(stdout);
        set_stdout_binary();
        fd_ = 1;
        return true;
    }
    // stat follows every link, /dev/stdout's /proc link to a pipe or socket included.
    struct stat file;
    const bool exists = stat(target.c_str(), &file) == 0;
#if defined(_WIN32)
    // Windows' devices (NUL, CON, COM1...) have no file stat could find: opened, they tell what they are.
    if (!exists) {
        const int device = ::open(target.c_str(), O_WRONLY | O_BINARY);
        if (device >= 0 && fstat(device, &file) == 0 && !S_ISREG(file.st_mode)) {
            fd_ = device;
            return true;
        }
        if (device >= 0) ::close(device);
    }
#endif
#if !defined(_WIN32)
    if (exists && is_own_stdout(file)) {
        stdout_ = true;
        std::fflush(stdout);
        fd_ = 1;
        return true;
    }
#endif
    if (exists && S_ISDIR(file.st_mode)) {
        error = target + " is a folder";
        return false;
    }
    if (exists && !S_ISREG(file.st_mode)) {
        fd_ = open_direct(target, file);
        if (fd_ < 0) {
            error = "cannot write " + target + ": " + reason(errno);
            return false;
        }
        return true;
    }
    // A regular file, or none yet: the temporary file goes beside the file a symlink names.
    fs::path where;
    if (!follow_links(target, where, error)) {
        error = "cannot write " + target + ": " + error;
        return false;
    }
    final_ = where.string();
    if (exists) {
        const bool read_only = (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(final_.c_str(), W_OK) != 0;
        if (read_only && !force) {
            error = target + " is read-only (--force replaces it)";
            return false;
        }
#if !defined(_WIN32)
        if (sticky_forbids_replacing(where, file)) {
            error = "cannot replace " + target + ": it belongs to another user in a sticky folder";
            return false;
        }
#endif
    }
    // A name taken already is another run's (one killed with this process number, say): never touched.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temporary_ = temporary_name(where, attempt).string();
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int number = errno;
        temporary_.clear();
        error = "cannot write " + target + ": " + reason(number);
        return false;
    }
#if !defined(_WIN32)
    if (exists) (void)fchmod(fd_, file.st_mode & 07777);  // the replacement keeps the file's mode
#endif
    seekable_ = true;
    limit_ = kBuffer;
    return true;
}

bool output_sink::fail(int number)
{
    if (!errno_) errno_ = number;
    return false;
}

bool output_sink::write_fd(const void* data, size_t bytes)
{
    if (errno_) return false;
    int number = 0;
    return write_all(fd_, static_cast<const uint8_t*>(data), bytes, number) || fail(number);
}

bool output_sink::flush()
{
    const size_t used = used_;
    used_ = 0;
    return used == 0 || write_fd(buffer_.get(), used);
}

bool output_sink::write_slow(const void* data, size_t bytes)
{
    written_ += bytes;
    if (!flush()) return false;
    if (bytes >= limit_) return write_fd(data, bytes);
    std::memcpy(buffer_.get(), data, bytes);
    used_ = bytes;
    return true;
}

bool output_sink::patch(uint64_t offset, const void* data, size_t bytes)
{
    if (!seekable_ || !flush()) return false;
#if defined(_WIN32)
    const auto end = _lseeki64(fd_, 0, SEEK_CUR);
    const bool moved = _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    const bool moved = lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
    if (end < 0 || !moved) return fail(errno);
    const bool written = write_fd(data, bytes);
#if defined(_WIN32)
    _lseeki64(fd_, end, SEEK_SET);
#else
    lseek(fd_, end, SEEK_SET);
#endif
    return written;
}

bool output_sink::finish(std::string& error)
{
    if (fd_ < 0) return true;
    flush();
    if (!stdout_ && ::close(fd_) != 0) fail(errno);
    fd_ = -1;
    // A temporary file is renamed even after a write error: it holds what was written.
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::rename(temporary_, final_, ec);  // replaces an existing file on Windows too
        if (ec) {
            error = "cannot rename " + temporary_ + " to " + final_ + ": " + ec.message();
            std::remove(temporary_.c_str());
            temporary_.clear();
            return false;
        }
        temporary_.clear();
    }
    if (errno_) {
        error = "cannot write " + (stdout_ ? std::string("standard output") : target_) + ": " + reason(errno_);
        return false;
    }
    return true;
}

void output_sink::abandon()
{
    if (fd_ >= 0 && !stdout_) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool print_stdout(const std::string& text)
{
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

int stdout_failed(const char* command, int number)
{
    if (number == EPIPE) {
#if defined(SIGPIPE)
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
#endif
        return 128 + 13;  // what a shell shows for SIGPIPE, where there is no such signal
    }
    std::fprintf(stderr, "korvane %s: cannot write standard output: %s\n", command, reason(number).c_str());
    return 1;
}

}  // namespace korvane_cli
