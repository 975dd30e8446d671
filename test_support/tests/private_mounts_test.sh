#!/bin/sh
# SPDX-License-Identifier: MIT
# private_mounts_test.sh LAUNCHER: a command run through private_mounts.sh mounts a tmpfs and is
# killed with SIGKILL, as ctest's timeout kills a test: no mount is left behind. Skips (77) where
# no tmpfs can be mounted (not root).
set -u
launcher=$1
[ "$(id -u)" = 0 ] || { echo "needs root to mount"; exit 77; }
work=$(mktemp -d)
trap 'mountpoint -q "$work/disk" && umount "$work/disk"; rm -rf "$work"' EXIT
mkdir "$work/disk"
"$launcher" sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" && : >"$1/file" && echo mounted >"$2" && kill -KILL $$' \
  sh "$work/disk" "$work/said"
[ "$(cat "$work/said" 2>/dev/null)" = mounted ] || { echo "the command could not mount a tmpfs"; exit 77; }
if mountpoint -q "$work/disk" || [ -e "$work/disk/file" ]; then
  echo "FAIL: the tmpfs outlived its killed command"
  exit 1
fi
echo "the killed command's tmpfs went with it"
