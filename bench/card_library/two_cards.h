// SPDX-License-Identifier: MIT
// The read benchmarks' bus: two simulated cards, the library's path on the
// first and the direct libusb path on the second, so neither handle holds the
// other's interface.
#pragma once

#include <usb.h>

#include "Korvane.h"
#include "korvane_wire.h"
#include "vusb_control.h"

// Two unpaced cards on one bus, sending the counter pattern: the cheapest
// signal to generate, which leaves the library's share of a read as large as
// it can be.
inline void add_two_bench_cards()
{
    vusb_reset();
    const int bus = vusb_add_bus();
    vusb_add_device(bus, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
    vusb_add_device(bus, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
    vusb_set_logging(0);
    vusb_set_pacing(0);
    vusb_set_signal(1);
}

// The second Korvane card in the USB layer's bus list, opened, configured and
// with its interface claimed for the direct path; null when any step fails.
inline usb_dev_handle* open_second_card()
{
    int seen = 0;
    for (struct usb_bus* b = usb_get_busses(); b != nullptr; b = b->next)
        for (struct usb_device* d = b->devices; d != nullptr; d = d->next)
            if (d->descriptor.idVendor == KORVANE_VENDOR_ID && d->descriptor.idProduct == KORVANE_PRODUCT_ID &&
                ++seen == 2) {
                usb_dev_handle* const handle = usb_open(d);
                if (handle != nullptr && usb_set_configuration(handle, KORVANE_CONFIGURATION) == 0 &&
                    usb_claim_interface(handle, KORVANE_INTERFACE) == 0)
                    return handle;
                if (handle != nullptr) usb_close(handle);
                return nullptr;
            }
    return nullptr;
}
