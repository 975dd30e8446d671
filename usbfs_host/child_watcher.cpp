// SPDX-License-Identifier: MIT
// The watcher process: reads what the host tells it, and cleans up after a host that has gone.
#include "child_watcher.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvane::usbfs_host {

Watcher::Watcher()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // The watcher keeps only its end of the pipe (as descriptor 3):
        // no descriptor the host's caller waits on outlives the host.
        dup2(fds[0], 3);
        close_range(4, ~0U, 0);
        watch(3);
    }
    close(fds[0]);
    pipe_ = fds[1];
}

Watcher::~Watcher() { close(pipe_); }

void Watcher::send_line(const std::string& line)
{
    const std::string text = line + "\n";
    (void)!write(pipe_, text.data(), text.size());
}

void Watcher::watch(int from_host)
{
    // Quiet and out of the terminal's way: Ctrl-C is the host's to forward.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_IGN);
    std::string said, root;
    int command = -1;  // a pidfd, taken while the host is alive and the command its unreaped child
    char buffer[512];
    for (;;) {
        const ssize_t got = read(from_host, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        said.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
            const std::string line = said.substr(0, end);
            if (line.rfind("testbed ", 0) == 0) root = line.substr(8);
            if (line.rfind("command ", 0) == 0)
                command = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(line.c_str() + 8), 0));
            if (line == "ended" && command >= 0) {
                close(command);
                command = -1;
            }
        }
    }
    if (command >= 0) stop(command);
    if (!root.empty())
        nftw(
            root.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path), 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
    _exit(0);
}

void Watcher::stop(int pidfd)
{
    syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    pollfd ended{pidfd, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kCommandGrace).count())) == 0)
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

}  // namespace korvane::usbfs_host
