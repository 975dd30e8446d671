// SPDX-License-Identifier: MIT
// Finding cards on libusb 0.1's bus list. Uses no C++ run time, so that the shared library that
// links it depends on libusb and libc alone.
#include "korvane_core.h"

#include "Korvane.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "usb_version.h"

namespace korvane::core {

bool is_korvane_card(const struct usb_device* dev)
{
    return dev->descriptor.idVendor == KORVANE_VENDOR_ID && dev->descriptor.idProduct == KORVANE_PRODUCT_ID;
}

// Without a kernel driver there is nothing to scan. Where the USB layer cannot say, the driver
// counts as present when usbfs is, in the places libusb 0.1 itself looks.
bool usb_driver_available()
{
#if !defined(_WIN32)
    if (usb_get_version == nullptr) {
        struct stat st;
        return (stat("/dev/bus/usb", &st) == 0 && S_ISDIR(st.st_mode)) ||
               (stat("/proc/bus/usb", &st) == 0 && S_ISDIR(st.st_mode));
    }
#endif
    const KorvaneUsbVersion* version = usb_get_version();
    return version != nullptr && version->driver.major != -1;
}

// Stops at the card that fills the table: nothing after it is looked at, not even the next record
// of the list (the next device or bus).
unsigned find_cards(struct usb_device** table, unsigned capacity)
{
    if (capacity == 0 || !usb_driver_available()) return 0;
    usb_find_busses();
    usb_find_devices();
    unsigned stored = 0;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (!is_korvane_card(dev)) continue;
            table[stored++] = dev;
            if (stored == capacity) return stored;
        }
    }
    return stored;
}

unsigned number_in_name(const char* name)
{
    const char* digits = name;
    bool all_digits = *name != '\0';
    for (const char* c = name; *c; ++c) all_digits = all_digits && *c >= '0' && *c <= '9';
    if (!all_digits) {
        while (*digits && !(digits[0] == '-' && digits[1] >= '0' && digits[1] <= '9')) ++digits;
        if (!*digits) return 0;
        ++digits;
    }
    unsigned value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) value = value * 10 + static_cast<unsigned>(*digits - '0');
    return value;
}

int release_and_close(usb_dev_handle* handle)
{
    usb_release_interface(handle, KORVANE_INTERFACE);  // a failed release must not keep the handle open
    return usb_close(handle);
}

}  // namespace korvane::core
