// SPDX-License-Identifier: MIT
// Which attached Korvane cards this user cannot open, and what to do about it (Linux only).
//
// The one check and advice of the korvane tool, the Python module and device-access-check. libusb
// opens a card's usbfs node, /dev/bus/usb/BBB/DDD, for reading and writing; a user without the
// rights to it sees no card at all (libusb lists only the nodes it can open) or one that will not
// open. sysfs lists every card whatever the node's rights. On Windows libusb-win32 reaches a card
// through its driver, with no node a user could lack rights to.
#pragma once

#include <string>
#include <vector>

namespace korvane::udev {

// The usbfs node of the device at `bus` and `address`: /dev/bus/usb/BBB/DDD.
std::string device_node(unsigned bus, unsigned address);

// Whether the kernel refuses this user `node` for reading and writing (EACCES, EPERM), as libusb
// opens it: ACLs that udev's uaccess tag gives count. Asked with access(), not by opening the node:
// umockdev's usbfs, where the tests run, ends a process whose open of a refused node fails.
bool refused(const std::string& node);

// The nodes of the Korvane cards sysfs lists, in its order, and those of them this user is refused.
struct CardNodes {
    std::vector<std::string> attached;
    std::vector<std::string> refused;
};
CardNodes find_card_nodes();

// What to do about the `denied` nodes, as one sentence without its full stop: "NODE is not
// readable and writable by USER: HOW; then run 'udevadm control --reload-rules && udevadm trigger'
// as root and replug the card". HOW names the seat rule where udev's rules folders hold it (then the
// user must log in at the seat), else the rules to install; and the plugdev alternative,
// `plugdev_rule` (empty: where it is installed).
std::string advice(const std::vector<std::string>& denied, const std::string& plugdev_rule = {});

}  // namespace korvane::udev
