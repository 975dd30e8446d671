// SPDX-License-Identifier: MIT
// The control socket's server, one polling thread for every client, and the command's start.
#include "control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "control_request.h"

namespace korvane::usbfs_host {

ControlServer::ControlServer(Answer answer, std::string path, std::chrono::milliseconds idle_limit)
    : answer_(std::move(answer)), path_(std::move(path)), idle_limit_(idle_limit)
{
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listen_fd_ < 0 || path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot create the control socket");
    std::strcpy(address.sun_path, path_.c_str());
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0600) != 0 || listen(listen_fd_, 16) != 0)
        throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer()
{
    const char byte = 0;
    (void)!write(stop_pipe_[1], &byte, 1);
    thread_.join();
    for (const Connection& connection : connections_) close(connection.fd);
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    unlink(path_.c_str());
}

void ControlServer::serve()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        fds.push_back({Clock::now() >= accept_resumes_ ? listen_fd_ : -1, POLLIN, 0});
        for (const Connection& connection : connections_)
            fds.push_back({connection.fd, static_cast<short>(connection.output.empty() ? POLLIN : POLLOUT), 0});
        if (poll(fds.data(), fds.size(), poll_timeout()) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) return;
        // Connections first: accepting appends to the list the poll set
        // was built from.
        const Clock::time_point now = Clock::now();
        for (size_t i = connections_.size(); i-- > 0;) {
            Connection& connection = connections_[i];
            const bool keep = (!fds[i + 2].revents || service(connection, fds[i + 2].revents)) &&
                              now - connection.idle_since < idle_limit_;
            if (!keep) {
                close(connection.fd);
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
                accept_resumes_ = {};  // a descriptor is free again
            }
        }
        if (fds[1].revents & POLLIN) accept_client(now);
    }
}

// Until the next idle client is due to go or the listener is back in the
// poll; -1 (no limit) without either.
int ControlServer::poll_timeout() const
{
    const Clock::time_point now = Clock::now();
    if (connections_.empty() && accept_resumes_ <= now) return -1;
    Clock::time_point first = accept_resumes_ > now ? accept_resumes_ : Clock::time_point::max();
    for (const Connection& connection : connections_) first = std::min(first, connection.idle_since + idle_limit_);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - now);
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

void ControlServer::accept_client(Clock::time_point now)
{
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            accept_resumes_ = now + kAcceptBackoff;
        return;
    }
    if (connections_.size() < kMostConnections) {
        connections_.push_back(Connection{fd, now, {}, {}});
        return;
    }
    static const std::string refusal = "error too many connections (" + std::to_string(kMostConnections) + ")\n";
    (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    close(fd);
}

// Reads, answers and writes what the connection is ready for; false
// when the connection is to end.
bool ControlServer::service(Connection& connection, short events)
{
    if (!connection.output.empty()) {
        if (!(events & (POLLOUT | POLLERR | POLLHUP))) return true;
        const ssize_t sent = send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EINTR;
        connection.output.erase(0, static_cast<size_t>(sent));
        if (!connection.output.empty()) return true;
        if (connection.closing) return false;
    } else {
        char buffer[kMaxRequestLine];
        const ssize_t got = read(connection.fd, buffer, sizeof buffer);
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        if (got == 0) return false;
        connection.input.append(buffer, static_cast<size_t>(got));
    }
    answer_next_line(connection);
    return true;
}

// Answers the first whole line, if there is one; the rest waits until
// the reply is sent.
void ControlServer::answer_next_line(Connection& connection)
{
    const size_t newline = connection.input.find('\n');
    if (newline == std::string::npos || newline > kMaxRequestLine) {
        if (connection.input.size() > kMaxRequestLine) {
            connection.output = "error request line longer than " + std::to_string(kMaxRequestLine) + " bytes\n";
            connection.closing = true;
            connection.input.clear();
        }
        return;
    }
    const std::string line = connection.input.substr(0, newline);
    connection.input.erase(0, newline + 1);
    connection.idle_since = Clock::now();
    try {
        connection.output = answer_(line) + "\n";
    } catch (const std::exception& e) {
        connection.output = std::string("error ") + e.what() + "\n";
    }
}

// The command starts as from a shell: every signal at its default action
// (the host's GLib and sockets leave SIGPIPE ignored) and none blocked.
// posix_spawn cannot do it: for glibc's own signals, which the host catches,
// its child sets SIG_IGN before the exec, and ignored they stay. After a
// fork, the exec itself resets what the host catches; the child resets
// what the host ignores. Returns 0 or the errno of the failed exec.
int spawn_command(char** command, char** envp, pid_t& pid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here: the host has threads.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            struct sigaction old {};
            if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                sigaction(signal_number, &default_action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(command[0], command, envp);
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitpid(pid, nullptr, 0);
        return error;
    }
    return 0;
}

}  // namespace korvane::usbfs_host
