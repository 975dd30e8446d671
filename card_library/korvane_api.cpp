// SPDX-License-Identifier: MIT
// Loading, discovery of Korvane cards and the single connection.
#include "korvane_internal.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace korvane {

usb_dev_handle *device_handle = nullptr;

namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;
constexpr int kConfiguration = 1;
constexpr int kInterface = 0;

// The cards of the latest discovery, in bus order; the list ends at the
// first empty slot. The records belong to libusb.
struct usb_device *device_table[KORVANE_MAX_CARDS];

unsigned device_count()
{
    unsigned n = 0;
    while (n < KORVANE_MAX_CARDS && device_table[n] != nullptr) ++n;
    return n;
}

bool is_korvane_card(const struct usb_device *dev)
{
    return dev->descriptor.idVendor == KORVANE_VENDOR_ID &&
           dev->descriptor.idProduct == KORVANE_PRODUCT_ID;
}

}  // namespace
}  // namespace korvane

// libusb-win32 reports through usb_get_version whether its kernel driver is
// present; its usb.h declares it. Debian's libusb 0.1 has no such call, so
// there it is a weak reference, resolved when the loaded USB layer offers it
// and null otherwise.
#if defined(_WIN32)
using korvane_usb_version = struct usb_version;
#else
struct korvane_usb_version {
    struct { int major, minor, micro, nano; } dll;
    struct { int major, minor, micro, nano; } driver;
};
extern "C" const korvane_usb_version *usb_get_version(void) __attribute__((weak));
#endif

namespace korvane {
namespace {

// Without a kernel driver there is nothing to scan. Where the USB layer
// cannot say, the driver counts as present when usbfs is, in the places
// libusb 0.1 itself looks.
bool usb_driver_available()
{
#if !defined(_WIN32)
    if (usb_get_version == nullptr) {
        struct stat st;
        return (stat("/dev/bus/usb", &st) == 0 && S_ISDIR(st.st_mode)) ||
               (stat("/proc/bus/usb", &st) == 0 && S_ISDIR(st.st_mode));
    }
#endif
    const korvane_usb_version *version = usb_get_version();
    return version != nullptr && version->driver.major != -1;
}

// Fills device_table with the cards in bus order, stopping at the tenth:
// devices past it are not looked at.
void store_cards_in_bus_order()
{
    unsigned stored = 0;
    for (struct usb_bus *bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device *dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (!is_korvane_card(dev)) continue;
            device_table[stored++] = dev;
            if (stored == KORVANE_MAX_CARDS) return;
        }
    }
}

int release_and_close(usb_dev_handle *handle)
{
    usb_release_interface(handle, kInterface);  // a failed release must not keep the handle open
    return usb_close(handle);
}

}  // namespace
}  // namespace korvane

using namespace korvane;

KORVANE_EXPORT int32_t KORVANE_CALL LibMain(void *, uint32_t reason, void *)
{
    if (reason == kProcessAttach) usb_init();
    return 1;
}

#if defined(_WIN32)
// The loader calls DllMain (through the C run time's start-up) on attach and
// detach of the process and of each thread; LibMain decides what to do.
extern "C" int __stdcall DllMain(void *module, unsigned long reason, void *reserved)
{
    return LibMain(module, reason, reserved);
}
#else
// The ELF loader's stand-in for the Windows entry point: attach at load,
// detach at unload. Detach tears nothing down.
__attribute__((constructor)) static void korvane_process_attach()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&korvane_process_attach), &info);
    LibMain(info.dli_fbase, kProcessAttach, nullptr);
}

__attribute__((destructor)) static void korvane_process_detach()
{
    LibMain(nullptr, kProcessDetach, nullptr);
}
#endif

KORVANE_EXPORT int32_t KORVANE_CALL mivra_dll_version(void)
{
    return KORVANE_DLL_VERSION;
}

KORVANE_EXPORT uint32_t KORVANE_CALL mivra_init(void)
{
    for (auto &slot : device_table) slot = nullptr;
    if (!usb_driver_available()) return 0;

    usb_find_busses();
    usb_find_devices();

    store_cards_in_bus_order();
    return static_cast<uint8_t>(device_count());
}

KORVANE_EXPORT uint32_t KORVANE_CALL mivra_open(uint32_t index)
{
    const unsigned card = index & 0xFFu;
    if (card >= device_count()) return 1;

    // A handle left open would keep interface 0 claimed, so that this very
    // open of the same card could never claim it: close it first.
    if (device_handle != nullptr) {
        release_and_close(device_handle);
        device_handle = nullptr;
    }

    device_handle = usb_open(device_table[card]);
    if (device_handle == nullptr) return 1;
    if (usb_set_configuration(device_handle, kConfiguration) != 0) return 1;
    if (usb_claim_interface(device_handle, kInterface) != 0) return 1;
    return 0;
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_close(void)
{
    if (device_handle == nullptr) return 0;
    const int result = release_and_close(device_handle);
    device_handle = nullptr;
    return result;
}
