// SPDX-License-Identifier: MIT
// The demo set-up: usb_init reads the environment when nothing else has set
// the bus up. Its own executable, since any vusb_* call turns it off.
#include <usb.h>

#include "vusb_control.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

#if defined(_WIN32)
// msvcrt has _putenv_s where POSIX has setenv; the DLL reads the same environment.
int setenv(const char *name, const char *value, int) { return _putenv_s(name, value); }
#endif

int count_devices()
{
    int n = 0;
    for (struct usb_bus *bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device *dev = bus->devices; dev; dev = dev->next) ++n;
    return n;
}

TEST(VirtualUsbEnvironment, UsbInitBuildsTheDemoBusOnceAndResetForgetsIt)
{
    setenv("KORVANE_SIM_CARDS", "3", 1);
    setenv("KORVANE_SIM_PACING", "0", 1);
    usb_init();
    usb_init();
    EXPECT_EQ(usb_find_busses(), 1);
    EXPECT_EQ(usb_find_devices(), 3);
    EXPECT_EQ(count_devices(), 3);
    EXPECT_EQ(usb_get_busses()->devices->descriptor.idVendor, 0x0426);

    // Without KORVANE_SIM_LOG=1 the demo keeps no log.
    EXPECT_EQ(vusb_log_count(), 0u);

    vusb_reset();
    usb_init();
    usb_find_busses();
    usb_find_devices();
    EXPECT_EQ(count_devices(), 0);
    EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 1u) << "logging is back on after reset";
}

}  // namespace
