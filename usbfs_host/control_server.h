// SPDX-License-Identifier: MIT
// The control channel's server and the command a simulator runs, apart from any bus: plain C++ on
// POSIX sockets and processes, so the usbfs host and the gadget (usb_gadget/) serve one grammar
// (control_request.h) the same way and start their commands alike.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::usbfs_host {

// Serves control requests on a Unix socket until destroyed. One thread polls
// every connection, so a client that says nothing, or half a line, holds up
// no one; a line longer than kMaxRequestLine gets an error and the
// connection ends. The server reads no more from a connection until its reply
// is sent, so a client that never reads its replies stalls only itself.
//
// A client that has not sent a whole line for `idle_limit` is dropped, so
// clients that connect and say nothing cannot lock others out; past
// kMostConnections a new client is told so at once and disconnected.
// When the process runs out of descriptors, a pending connection cannot be
// accepted and keeps the listener readable: the listener then leaves the
// poll until one of its connections ends or kAcceptBackoff has passed,
// instead of spinning on it.
// The socket is made 0600 whatever the umask; its folder is the caller's to
// keep private. `answer` runs on the server's thread, one request at a time;
// an exception it throws becomes the reply "error <what>".
class ControlServer {
public:
    using Answer = std::function<std::string(const std::string& request)>;

    ControlServer(Answer answer, std::string path, std::chrono::milliseconds idle_limit);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    static constexpr size_t kMostConnections = 64;
    static constexpr std::chrono::milliseconds kAcceptBackoff{200};

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd;
        Clock::time_point idle_since;  // connected, or last whole line
        std::string input;             // bytes read, not yet a whole line
        std::string output;            // reply bytes not yet sent
        bool closing = false;          // ends once `output` is sent
    };

    void serve();
    int poll_timeout() const;
    void accept_client(Clock::time_point now);
    bool service(Connection& connection, short events);
    void answer_next_line(Connection& connection);

    Answer answer_;
    std::string path_;
    const std::chrono::milliseconds idle_limit_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::vector<Connection> connections_;  // only the server thread touches it
    Clock::time_point accept_resumes_{};   // out of descriptors: the listener waits until then
    std::thread thread_;
};

// The command starts as from a shell: every signal at its default action
// and none blocked. Returns 0 (and sets `pid`) or the errno of the failed
// exec, in which case the child is already reaped.
int spawn_command(char** command, char** envp, pid_t& pid);

}  // namespace korvane::usbfs_host
