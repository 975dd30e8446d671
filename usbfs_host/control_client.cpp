// SPDX-License-Identifier: MIT
// control_request(), for the commands the host runs: one request over the control socket, one reply.
#include "usbfs_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvane::usbfs_host {

std::string control_request(const std::string& request)
{
    const char* path = std::getenv(kControlEnv);
    if (!path) return "error not running under korvane_usbfs_host";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) return "error control socket path too long";
    std::strcpy(address.sun_path, path);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "error socket";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "error cannot connect to the control socket";
    }
    const std::string line = request + "\n";
    std::string reply;
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
    close(fd);
    return reply.empty() ? "error no reply" : reply;
}

}  // namespace korvane::usbfs_host
