// SPDX-License-Identifier: MIT
// The simulated cards of the program's tests and benchmarks, on the drop-in libusb's virtual bus
// (virtual_usb/), and what its call log tells about them. Linked only where that libusb stands in
// for the system's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "korvane_wire.h"
#include "vusb_control.h"  // the bus and its call log, for what the helpers here do not cover

namespace korvane::test_support {

struct VirtualBusOptions {
    bool counter = true;  // channel three streams the counter pattern (else the card's sine)
    bool paced = false;   // paced like a high-speed bus
    bool logging = true;  // the call log; off for long runs, since it grows with every read
};

// A fresh virtual bus with `cards` Korvane cards on it; returns their device ids. Call it before
// the dialog is built: the card library starts the USB layer when it loads.
std::vector<int> simulate_cards(int cards, const VirtualBusOptions& options = {});

// The 512 bytes of one channel-three block of the counter pattern.
std::array<uint8_t, KORVANE_BLOCK_SIZE> counter_block();

// The logged bulk reads of channel three.
int channel_three_reads();

}  // namespace korvane::test_support
