// SPDX-License-Identifier: MIT
// The identities of the bus's devices that are not cards: a USB keyboard and the root hub.
#include "usb_descriptors.h"

namespace korvane::usbfs_host {

simulated_card::UsbIdentity other_device_identity()
{
    simulated_card::UsbIdentity id;
    id.vendor = 0x046D;
    id.product = 0xC31C;
    id.release = 0x6400;
    id.max_packet0 = 8;
    id.speed = simulated_card::UsbSpeed::Low;
    id.configuration_attributes = 0xA0;  // bus powered, remote wake-up
    id.max_power = 45;
    id.manufacturer = "Logitech";
    id.product_name = "USB Keyboard";
    id.interfaces = {
        9, 0x04, 0, 0, 1, 0x03, 0x01, 0x01, 0,     // HID boot keyboard
        9, 0x21, 0x10, 0x01, 0, 1, 0x22, 0x41, 0,  // HID descriptor, report of 65 bytes
        7, 0x05, 0x81, 0x03, 8, 0, 10,             // interrupt IN 0x81, 8 bytes
    };
    return id;
}

simulated_card::UsbIdentity root_hub_identity()
{
    simulated_card::UsbIdentity id;
    id.vendor = 0x1D6B;   // Linux Foundation
    id.product = 0x0002;  // 2.0 root hub
    id.release = 0x0601;
    id.device_class = 0x09;
    id.max_packet0 = 64;
    id.speed = simulated_card::UsbSpeed::High;
    id.configuration_attributes = 0xE0;  // self powered, remote wake-up
    id.max_power = 0;
    id.manufacturer = "Linux korvane-sim ehci_hcd";
    id.product_name = "EHCI Host Controller";
    id.serial = "korvane-sim";
    id.interfaces = {
        9, 0x04, 0, 0, 1, 0x09, 0x00, 0x00, 0,  // hub interface
        7, 0x05, 0x81, 0x03, 4, 0, 12,          // interrupt IN 0x81: port status changes
    };
    return id;
}

}  // namespace korvane::usbfs_host
