// SPDX-License-Identifier: MIT
// Both read benchmarks open a second card for the direct path beside the
// library's first one.
#pragma once

#include <usb.h>

#include "Korvane.h"

// The n-th Korvane card (from 1) in the USB layer's bus list, or null.
inline struct usb_device *nth_korvane_card(int n)
{
    int seen = 0;
    for (struct usb_bus *b = usb_get_busses(); b != nullptr; b = b->next)
        for (struct usb_device *d = b->devices; d != nullptr; d = d->next)
            if (d->descriptor.idVendor == KORVANE_VENDOR_ID && d->descriptor.idProduct == KORVANE_PRODUCT_ID &&
                ++seen == n)
                return d;
    return nullptr;
}
