// SPDX-License-Identifier: MIT
// Descriptor sets of the devices the host puts on the bus. usbfs hands out
// the device descriptor followed by the raw configuration descriptors when a
// device node is read, and sysfs has the same bytes as "descriptors".
#pragma once

#include <cstdint>
#include <vector>

namespace usbfs_host {

struct DeviceIdentity {
    uint16_t vendor;
    uint16_t product;
    uint16_t release;     // bcdDevice
    uint8_t device_class; // bDeviceClass
    const char *manufacturer;
    const char *product_name;
};

// Korvane card: configuration 1, interface 0 with bulk endpoints 0x02, 0x82
// and 0x83 of 512 bytes (high speed).
const DeviceIdentity &korvane_identity();
std::vector<uint8_t> korvane_descriptors();

// A device that is not a Korvane card (a USB keyboard: one HID interface with
// an interrupt endpoint), so that discovery has something to skip.
const DeviceIdentity &other_device_identity();
std::vector<uint8_t> other_device_descriptors();

}  // namespace usbfs_host
