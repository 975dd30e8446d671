#!/bin/sh
# SPDX-License-Identifier: MIT
# Tells whether the current user can use an attached Korvane card (USB
# 0426:1000) through its /dev/bus/usb node; when not, one line on standard
# error names the udev rules that give access and both ways to get it.
# Exit codes: 0 a card is attached and its node is readable and writable,
#             1 a card is attached but its node is not accessible,
#             2 no card is attached.
# With several cards, every one must be accessible for 0.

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
  echo "No Korvane card (USB 0426:1000) is attached." >&2
  exit 2
fi
[ -z "$denied" ] && exit 0

# The installed seat policy, in udev's own search order; and the plugdev
# alternative, beside this script (installed: <datadir>/korvane/udev/; in the
# source tree: the script's own folder).
seat_rule=
for dir in /etc/udev/rules.d /run/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  if [ -e "$dir/61-korvane-uaccess.rules" ]; then seat_rule=$dir/61-korvane-uaccess.rules; break; fi
done
here=$(dirname "$0")
plugdev_rule=$here/udev/61-korvane-plugdev.rules
[ -e "$plugdev_rule" ] || plugdev_rule=$here/61-korvane-plugdev.rules
user=$(id -un)

if [ -n "$seat_rule" ]; then
  how="$seat_rule (with 60-korvane.rules) gives access to the user at the active seat only: log in at the seat; or, without a seat manager, copy $plugdev_rule to /etc/udev/rules.d/ and add $user to group plugdev ('usermod -aG plugdev $user', then log in again)"
else
  how="install the udev rules 60-korvane.rules and 61-korvane-uaccess.rules into /usr/lib/udev/rules.d/ (package libkorvane1 or 'cmake --install' does) for access by the user at the seat, or 60-korvane.rules with $plugdev_rule for the members of group plugdev (add $user with 'usermod -aG plugdev $user')"
fi
echo "Korvane card at$denied is not readable and writable by $user: $how; then run 'udevadm control --reload-rules && udevadm trigger' as root and replug the card." >&2
exit 1
