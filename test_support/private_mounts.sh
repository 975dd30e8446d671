#!/bin/sh
# SPDX-License-Identifier: MIT
# private_mounts.sh COMMAND...: runs COMMAND in a mount namespace of its own where it can (root, and
# unshare allowed), so that what the command mounts goes with it however it ends, a SIGKILL by
# ctest's timeout included: the kernel drops the namespace's mounts with its last process, and no
# one else ever sees them. Elsewhere the command runs as it is (it cannot mount there either).
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private "$@"
fi
exec "$@"
