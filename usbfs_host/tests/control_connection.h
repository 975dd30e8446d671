// SPDX-License-Identifier: MIT
// One client connection to the host's control socket, for the tests that
// run inside the host. Every wait is bounded, so a host that stops
// answering fails the test instead of hanging it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "usbfs_host.h"

namespace korvane::usbfs_host::testing {

constexpr int kReplyWaitMs = 5000;

// One client connection to the control socket.
class Client {
public:
    Client()
    {
        const char* path = std::getenv(usbfs_host::kControlEnv);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path ? path : "", sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    bool send(const std::string& bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next reply line without its newline; "<no reply>" when none comes
    // in time, "<closed>" when the host closed the connection first.
    std::string reply(int wait_ms = kReplyWaitMs)
    {
        std::string line;
        char c;
        for (;;) {
            pollfd fds{fd_, POLLIN, 0};
            if (poll(&fds, 1, wait_ms) != 1) return "<no reply>";
            if (read(fd_, &c, 1) != 1) return line.empty() ? "<closed>" : line;
            if (c == '\n') return line;
            line += c;
        }
    }
    // True when the host closes the connection (after any pending bytes).
    bool closed_by_host(int wait_ms = kReplyWaitMs)
    {
        char c;
        pollfd fds{fd_, POLLIN, 0};
        return poll(&fds, 1, wait_ms) == 1 && read(fd_, &c, 1) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace korvane::usbfs_host::testing
