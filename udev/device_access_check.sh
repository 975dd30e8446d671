#!/bin/sh
# SPDX-License-Identifier: MIT
# Installed as <prefix>/share/korvane/device-access-check: tells whether the current user can use the
# attached Korvane cards, by running device_access_check (device_access_check.cpp) with the plugdev
# rule beside this file. Exit codes: 0 every card's node is readable and writable, 1 a card's node
# is not (one line on standard error names the udev rules that give access and both ways to get
# it), 2 no card is attached, 127 no check program is installed.
# /usr/share holds no programs, and this file is the same for every architecture of libkorvane1
# (Multi-Arch: same), so it runs the check from whichever library folder holds one: each answers alike.
here=$(dirname "$0")
for check in "$here"/../../lib/*/korvane/device_access_check "$here"/../../lib*/korvane/device_access_check; do
  [ -x "$check" ] && exec "$check" "$here/udev/61-korvane-plugdev.rules"
done
echo "device-access-check: no device_access_check program in $here/../../lib" >&2
exit 127
