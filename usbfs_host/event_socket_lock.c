// SPDX-License-Identifier: MIT
// Preloaded by the host before umockdev's preload into the command and every program it starts.
//
// umockdev's preload stands a Unix socket in for each netlink (uevent) socket a program opens, and
// binds it to $UMOCKDEV_DIR/event<descriptor>: it removes that name, then binds it. Two programs
// that start at the same moment and got the same descriptor number race between the two steps, and
// the loser's bind fails with EADDRINUSE (libusb-1.0: "failed to enable the udev monitor", and
// libusb_init fails). This bind takes a lock in the testbed around umockdev's, so the two steps of
// one program never interleave with another's. The lock is a file only the host's user can open; a
// program run as another user binds as before.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*bind_function)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* address, socklen_t length)
{
    static bind_function next;
    if (!next) next = (bind_function)dlsym(RTLD_NEXT, "bind");
    const char* testbed = getenv("UMOCKDEV_DIR");
    if (!address || address->sa_family != AF_NETLINK || !testbed) return next(fd, address, length);
    char path[4096];
    int lock = -1;
    if (snprintf(path, sizeof path, "%s/event.lock", testbed) < (int)sizeof path)
        lock = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) flock(lock, LOCK_EX);
    const int result = next(fd, address, length);
    const int error = errno;
    if (lock >= 0) close(lock);  // and the lock with it
    errno = error;
    return result;
}
