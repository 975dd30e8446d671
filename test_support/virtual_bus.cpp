// SPDX-License-Identifier: MIT
// The program tests' simulated cards on the virtual bus, and what its call log tells about them.
#include "virtual_bus.h"

#include <cstring>

#include "Korvane.h"
#include "korvane_wire.h"

namespace korvane::test_support {

// Sets up the virtual bus and reads back its call log: simulate_cards resets the bus and applies
// the options before it adds cards, and channel_three_reads counts from the log, so it needs
// logging left on.
std::vector<int> simulate_cards(int cards, const VirtualBusOptions& options)
{
    vusb_reset();
    vusb_set_logging(options.logging ? 1 : 0);
    vusb_set_signal(options.counter ? 1 : 0);
    vusb_set_pacing(options.paced ? 1 : 0);
    const int bus = vusb_add_bus();
    std::vector<int> devices;
    for (int i = 0; i < cards; ++i) devices.push_back(vusb_add_device(bus, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID));
    return devices;
}

std::array<uint8_t, KORVANE_BLOCK_SIZE> counter_block()
{
    std::array<uint8_t, KORVANE_BLOCK_SIZE> block{};
    // The low byte of the index, so the 512 bytes run from 0 to 255 twice: byte 300 is 44.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i & 0xFF);
    return block;
}

int channel_three_reads()
{
    int reads = 0;
    for (size_t i = 0; i < vusb_log_count(); ++i) {
        const vusb_call* call = vusb_log_at(i);
        // Comparing only the low byte lets a sign-extended endpoint address match too.
        if (std::strcmp(call->function, "usb_bulk_read") == 0 && (call->endpoint & 0xFF) == KORVANE_ENDPOINT_DATA)
            ++reads;
    }
    return reads;
}

}  // namespace korvane::test_support
