// SPDX-License-Identifier: MIT
// The host's watcher process, which stops the command and removes the testbed when the host dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace korvane::usbfs_host {

// The watcher: a process forked before the host starts any thread, which
// outlives the host. When the host ends, however it ends (SIGKILL too),
// its end of the pipe closes; the watcher then stops the command (SIGTERM,
// SIGKILL after kCommandGrace) and removes the testbed. After a normal end
// the host has done both and the watcher finds nothing left to do.
class Watcher {
public:
    Watcher();
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // What to clean up: the testbed folder, the command until it has ended.
    void tell_testbed(const std::string& root) { send_line("testbed " + root); }
    void tell_command(pid_t pid) { send_line("command " + std::to_string(pid)); }
    void tell_command_ended() { send_line("ended"); }

private:
    static constexpr auto kCommandGrace = std::chrono::seconds(2);

    void send_line(const std::string& line);
    [[noreturn]] static void watch(int from_host);
    static void stop(int pidfd);

    int pipe_ = -1;
};

}  // namespace korvane::usbfs_host
