#!/bin/sh
# SPDX-License-Identifier: MIT
# Tells whether the current user can use an attached Korvane card (USB
# 0426:1000) through its /dev/bus/usb node.
# Exit codes: 0 a card is attached and its node is readable and writable,
#             1 a card is attached but its node is not accessible,
#             2 no card is attached.
# With several cards, every one must be accessible for 0.

rules_file=60-korvane.rules
found=0
denied=

for device in /sys/bus/usb/devices/*; do
    vendor=$(cat "$device/idVendor" 2>/dev/null) || continue
    product=$(cat "$device/idProduct" 2>/dev/null) || continue
    [ "$vendor" = 0426 ] && [ "$product" = 1000 ] || continue
    busnum=$(cat "$device/busnum" 2>/dev/null) || continue
    devnum=$(cat "$device/devnum" 2>/dev/null) || continue
    found=1
    node=$(printf '/dev/bus/usb/%03d/%03d' "$busnum" "$devnum")
    # Open the node for reading and writing, as libusb does: this asks the
    # kernel itself (ACLs from uaccess included) and claims nothing.
    if ! (exec 3<>"$node") 2>/dev/null; then
        denied="$denied $node"
    fi
done

if [ "$found" = 0 ]; then
    echo "No Korvane card (USB 0426:1000) is attached."
    exit 2
fi
if [ -n "$denied" ]; then
    echo "Korvane card at$denied is not readable and writable by $(id -un); install udev/$rules_file to /usr/lib/udev/rules.d, run 'udevadm control --reload-rules && udevadm trigger', then replug the card."
    exit 1
fi
exit 0
