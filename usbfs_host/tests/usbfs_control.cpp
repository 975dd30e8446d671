// SPDX-License-Identifier: MIT
// For shell tests inside the host: `usbfs_control REQUEST...` sends each
// request on the control socket and prints each reply line;
// `usbfs_control --connect PATH` connects to the Unix socket PATH and prints
// "connected" or why not (exit 1).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "usbfs_host.h"

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--connect") == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[2]);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            std::puts("connected");
            return 0;
        }
        std::puts(std::strerror(errno));
        return 1;
    }
    for (int i = 1; i < argc; ++i) std::puts(usbfs_host::control_request(argv[i]).c_str());
    return argc > 1 ? 0 : 2;
}
