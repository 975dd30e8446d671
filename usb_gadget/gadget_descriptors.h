// SPDX-License-Identifier: MIT
// What the gadget writes to GadgetFS's files, built from the card's one identity
// (simulated_card/usb_identity.h), and which controller endpoint serves each of the card's
// endpoints. Plain C++: no kernel needed, so the unit tests take it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb_identity.h"

namespace korvane::usb_gadget {

// The device file's message: a zero tag (u32, host order), the full-speed configuration, the
// high-speed configuration, then the device descriptor. GadgetFS answers GET_DESCRIPTOR for the
// device, its qualifier and both configurations from these bytes.
std::vector<uint8_t> device_file_bytes(const simulated_card::UsbDescriptorSet& descriptors);

// An endpoint file's message: tag 1, the endpoint's full-speed descriptor, then its high-speed
// one. Empty when the configuration has no endpoint at `address`.
std::vector<uint8_t> endpoint_file_bytes(const simulated_card::UsbDescriptorSet& descriptors, uint8_t address);

// For each endpoint address, the name of the controller endpoint (a file in the gadgetfs mount)
// that keeps that address on the bus, or "" when none can. A fixed endpoint names its number and
// direction ("ep2in-bulk", "ep2out", "ep3in"; a type after the dash must be bulk); a configurable
// one a letter and maybe a direction ("ep-bin", "ep-a"), and takes the number the descriptor gives.
// Fixed endpoints are taken first, each name once.
std::vector<std::string> choose_endpoint_files(
    const std::vector<uint8_t>& addresses, const std::vector<std::string>& names);

}  // namespace korvane::usb_gadget
