// SPDX-License-Identifier: MIT
// usb_get_version, where the USB layer has it: whether libusb-win32's kernel driver is present.
// libusb-win32 reports through usb_get_version whether its kernel driver is present; its usb.h
// declares it. Debian's libusb 0.1 has no such call, so there it is a weak reference, resolved when
// the loaded USB layer offers it (a stand-in libusb may) and null otherwise.
#pragma once

#if defined(_WIN32)
#include <usb.h>
using KorvaneUsbVersion = struct usb_version;
#else
// libusb-win32's record, member for member.
struct KorvaneUsbVersionNumbers {
    int major, minor, micro, nano;
};
struct KorvaneUsbVersion {
    KorvaneUsbVersionNumbers dll, driver;
};
extern "C" const KorvaneUsbVersion* usb_get_version(void) __attribute__((weak));
#endif
