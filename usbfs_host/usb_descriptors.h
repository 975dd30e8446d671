// SPDX-License-Identifier: MIT
// The devices on the host's bus that are not Korvane cards (the card's own
// identity is the card model's: simulated_card/usb_identity.h).
#pragma once

#include "usb_identity.h"

namespace korvane::usbfs_host {

// A device that is not a Korvane card (a USB keyboard: one HID interface with
// an interrupt endpoint, low speed), so that discovery has something to skip.
simulated_card::UsbIdentity other_device_identity();

// Bus 001's root hub, "usb1" in sysfs and node 001/001, as Linux's EHCI
// driver presents it: one hub interface with its status endpoint.
simulated_card::UsbIdentity root_hub_identity();

}  // namespace korvane::usbfs_host
