#!/bin/sh
# SPDX-License-Identifier: MIT
# The cards look the same through both transports: the probe's lines for
# them (the records libusb builds, the descriptors and strings read from the
# card), without their bus places, from the usbfs host and from the drop-in
# libusb, must agree.
#   same_identity_on_both_transports_test.sh HOST PROBE
set -eu
host=$1 probe=$2
cards() { grep ' 0426:1000 ' | sed 's/^[0-9]*\/[0-9]* devnum=[0-9]* //'; }
usbfs=$("$host" --cards 2 --other-devices 1 -- "$probe" | cards)
drop_in=$("$host" --drop-in --cards 2 -- "$probe" | cards)
printf 'usbfs host:\n%s\ndrop-in:\n%s\n' "$usbfs" "$drop_in"
[ "$(printf '%s\n' "$usbfs" | wc -l)" = 2 ] || { echo "expected two cards"; exit 1; }
[ "$usbfs" = "$drop_in" ] || { echo "the transports disagree"; exit 1; }
printf '%s\n' "$usbfs" | grep -q 'class=ff strings=Korvane|Korvane acquisition card|KV000002$' ||
  { echo "not the card's identity"; exit 1; }
