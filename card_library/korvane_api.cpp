// SPDX-License-Identifier: MIT
// Loading, discovery of Korvane cards and the single connection: the entries over the core.
#include "korvane_internal.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace korvane {

usb_dev_handle* device_handle = nullptr;

namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

// The cards of the latest discovery, in bus order; the list ends at the
// first empty slot. The records belong to libusb.
struct usb_device* device_table[KORVANE_MAX_CARDS];

unsigned device_count()
{
    unsigned n = 0;
    while (n < KORVANE_MAX_CARDS && device_table[n] != nullptr) ++n;
    return n;
}

}  // namespace
}  // namespace korvane

using namespace korvane;

KORVANE_EXPORT int32_t KORVANE_CALL LibMain(void*, uint32_t reason, void*)
{
    if (reason == kProcessAttach) usb_init();
    return 1;
}

#if defined(_WIN32)
// The loader calls DllMain (through the C run time's start-up) on attach and
// detach of the process and of each thread; LibMain decides what to do.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved)
{
    return LibMain(module, reason, reserved);
}
#else
// The ELF loader's stand-in for the Windows entry point: attach at load,
// detach at unload. Detach tears nothing down.
__attribute__((constructor)) static void korvane_process_attach()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&korvane_process_attach), &info);
    LibMain(info.dli_fbase, kProcessAttach, nullptr);
}

__attribute__((destructor)) static void korvane_process_detach() { LibMain(nullptr, kProcessDetach, nullptr); }
#endif

KORVANE_EXPORT int32_t KORVANE_CALL mivra_dll_version(void) { return KORVANE_DLL_VERSION; }

KORVANE_EXPORT uint32_t KORVANE_CALL mivra_init(void)
{
    for (auto& slot : device_table) slot = nullptr;
    core::find_cards(device_table, KORVANE_MAX_CARDS);
    return static_cast<uint8_t>(device_count());
}

KORVANE_EXPORT uint32_t KORVANE_CALL mivra_open(uint32_t index)
{
    const unsigned card = index & 0xFFu;
    if (card >= device_count()) return 1;

    // A handle left open would keep interface 0 claimed, so that this very
    // open of the same card could never claim it: close it first.
    if (device_handle != nullptr) {
        core::release_and_close(device_handle);
        device_handle = nullptr;
    }

    device_handle = usb_open(device_table[card]);
    if (device_handle == nullptr) return 1;
    if (usb_set_configuration(device_handle, KORVANE_CONFIGURATION) != 0) return 1;
    if (usb_claim_interface(device_handle, KORVANE_INTERFACE) != 0) return 1;
    return 0;
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_close(void)
{
    if (device_handle == nullptr) return 0;
    const int result = core::release_and_close(device_handle);
    device_handle = nullptr;
    return result;
}
