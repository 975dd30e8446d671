// SPDX-License-Identifier: MIT
// The sysfs attributes the kernel gives a USB device, its interfaces and
// their endpoints (Documentation/ABI/stable/sysfs-bus-usb and
// testing/sysfs-bus-usb), as the kernel writes them: text ends with a
// newline, numbers in the kernel's own widths. lsusb, usb-devices and
// libusb-1.0 read them; all come from the device's descriptor set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "usb_identity.h"

namespace korvane::usbfs_host {

// Name and contents; a name with a '/' is a file in a folder of the device
// (an interface's "1-1:1.0/...", its endpoints' "1-1:1.0/ep_82/...").
using SysfsAttributes = std::vector<std::pair<std::string, std::string>>;

struct SysfsPlace {
    std::string name;  // "usb1", "1-2": the device's folder
    unsigned busnum;
    unsigned devnum;
    std::string devpath;  // "0" for a root hub, the port ("2") for a device on it
    unsigned maxchild;    // ports of a hub, 0 for other devices
    bool removable;
    std::string dev;  // "MAJOR:MINOR" of the node
};

SysfsAttributes sysfs_attributes(const simulated_card::UsbDescriptorSet& descriptors, const SysfsPlace& place);

}  // namespace korvane::usbfs_host
