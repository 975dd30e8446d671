// SPDX-License-Identifier: MIT
// For shell tests inside the host: `usbfs_control REQUEST...` sends each
// request on the control socket and prints each reply line;
// `usbfs_control --connect PATH` connects to the Unix socket PATH and prints
// "PATH: connected" or why not ("PATH: Permission denied", exit 1).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "usbfs_host.h"

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--connect") == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[2]);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        std::printf("%s: %s\n", argv[2], connected ? "connected" : std::strerror(errno));
        return connected ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) std::printf("%s\n", korvane::usbfs_host::control_request(argv[i]).c_str());
    return argc > 1 ? 0 : 2;
}
