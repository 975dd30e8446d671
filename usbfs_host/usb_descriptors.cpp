// SPDX-License-Identifier: MIT
#include "usb_descriptors.h"

namespace usbfs_host {
namespace {

constexpr uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

void append_device_descriptor(std::vector<uint8_t> &out, const DeviceIdentity &id,
                              uint8_t max_packet0)
{
    const uint8_t descriptor[18] = {
        18, 0x01,                  // bLength, DEVICE
        0x00, 0x02,                // bcdUSB 2.00
        id.device_class, 0x00, 0x00,
        max_packet0,
        lo(id.vendor), hi(id.vendor),
        lo(id.product), hi(id.product),
        lo(id.release), hi(id.release),
        0, 0, 0,                   // no string descriptors
        1,                         // bNumConfigurations
    };
    out.insert(out.end(), descriptor, descriptor + sizeof descriptor);
}

void append_config(std::vector<uint8_t> &out, const std::vector<uint8_t> &body, uint8_t attributes,
                   uint8_t max_power_2ma)
{
    const uint16_t total = static_cast<uint16_t>(9 + body.size());
    const uint8_t header[9] = {9, 0x02, lo(total), hi(total), 1 /* bNumInterfaces */,
                               1 /* bConfigurationValue */, 0, attributes, max_power_2ma};
    out.insert(out.end(), header, header + sizeof header);
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

const DeviceIdentity &korvane_identity()
{
    static const DeviceIdentity id{0x0426, 0x1000, 0x0100, 0xFF, "Korvane", "Korvane acquisition card"};
    return id;
}

std::vector<uint8_t> korvane_descriptors()
{
    std::vector<uint8_t> out;
    append_device_descriptor(out, korvane_identity(), 64);
    const std::vector<uint8_t> body = {
        9, 0x04, 0, 0, 3, 0xFF, 0x00, 0x00, 0,  // interface 0, three endpoints, vendor class
        7, 0x05, 0x02, 0x02, lo(512), hi(512), 0,  // bulk OUT 0x02
        7, 0x05, 0x82, 0x02, lo(512), hi(512), 0,  // bulk IN 0x82
        7, 0x05, 0x83, 0x02, lo(512), hi(512), 0,  // bulk IN 0x83
    };
    append_config(out, body, 0x80, 250);
    return out;
}

const DeviceIdentity &other_device_identity()
{
    static const DeviceIdentity id{0x046D, 0xC31C, 0x6400, 0x00, "Logitech", "USB Keyboard"};
    return id;
}

std::vector<uint8_t> other_device_descriptors()
{
    std::vector<uint8_t> out;
    append_device_descriptor(out, other_device_identity(), 8);
    const std::vector<uint8_t> body = {
        9, 0x04, 0, 0, 1, 0x03, 0x01, 0x01, 0,     // HID boot keyboard
        9, 0x21, 0x10, 0x01, 0, 1, 0x22, 0x41, 0,  // HID descriptor, report of 65 bytes
        7, 0x05, 0x81, 0x03, 8, 0, 10,             // interrupt IN 0x81, 8 bytes
    };
    append_config(out, body, 0xA0, 45);
    return out;
}

}  // namespace usbfs_host
