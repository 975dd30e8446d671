// SPDX-License-Identifier: MIT
// The settings of the virtual bus: the demo set-up usb_init reads from the
// environment, and the vusb_* control functions tests build the bus with
// (devices, plugging, faults, the version record, pacing, the signal, the
// cards' firmware).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Korvane.h"
#include "vusb_internal.h"

namespace korvane::virtual_usb {
namespace {

// A demo setting from the environment: the integer it holds when written
// plainly (decimal digits, no sign, space or leading zero) and from `lowest`
// to `highest`. Anything else is said on standard error and gives `fallback`,
// so a mistyped value ("false", " 0") is not taken silently for the default.
// An unset variable gives `fallback` quietly.
int integer_setting(const char* name, int lowest, int highest, int fallback)
{
    const char* text = std::getenv(name);
    if (!text) return fallback;
    const bool leading_zero = text[0] == '0' && text[1] != '\0';
    long value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && value <= highest; ++digit) value = value * 10 + (*digit - '0');
    if (digit != text && *digit == '\0' && !leading_zero && value >= lowest && value <= highest)
        return static_cast<int>(value);
    std::fprintf(stderr, "virtual USB: %s=\"%s\" is not a whole number from %d to %d; using %d\n", name, text, lowest,
        highest, fallback);
    return fallback;
}

// Runs `apply` on the card behind `device` under a control lock; `otherwise`
// for no such device or one with no card.
template <typename Result, typename Apply>
Result with_card(int device, Result otherwise, Apply apply)
{
    ControlLock control;
    Device* d = device_at(control.s, device);
    return d && d->card ? apply(*d->card) : otherwise;
}

simulated_card::FaultKind fault_kind(vusb_transfer_fault fault)
{
    switch (fault) {
    case VUSB_TRANSFER_ERROR:
        return simulated_card::FaultKind::Error;
    case VUSB_TRANSFER_TIMEOUT:
        return simulated_card::FaultKind::Timeout;
    case VUSB_TRANSFER_SHORT:
        return simulated_card::FaultKind::Short;
    case VUSB_TRANSFER_OVERCOUNT:
        return simulated_card::FaultKind::Overcount;
    default:
        return simulated_card::FaultKind::None;
    }
}

}  // namespace

void apply_environment(State& s)
{
    const int cards = integer_setting("KORVANE_SIM_CARDS", 0, 127, 1);
    s.pacing = integer_setting("KORVANE_SIM_PACING", 0, 1, 1) == 1;
    const char* log = std::getenv("KORVANE_SIM_LOG");
    s.logging = log && std::strcmp(log, "1") == 0;
    const int bus = add_bus(s);
    for (int k = 0; k < cards; ++k) add_device(s, bus, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
}

}  // namespace korvane::virtual_usb

using namespace korvane::virtual_usb;

void usb_init(void)
{
    State& s = state();
    Lock lock(s.mutex);
    if (!s.touched && s.busses.empty()) {
        s.touched = true;  // read the environment once
        apply_environment(s);
    }
    log_call(s, "usb_init");
}

extern "C" const struct usb_version* usb_get_version(void)
{
    State& s = state();
    Lock lock(s.mutex);
    const struct usb_version* result = nullptr;
    if (s.version_present) {
        s.version.dll = {0, 1, 12, 0};
        if (s.driver_major < 0)
            s.version.driver = {-1, -1, -1, -1};
        else
            s.version.driver = {s.driver_major, 0, 0, 0};
        result = &s.version;
    }
    if (vusb_call* call = log_call(s, "usb_get_version")) call->result = result != nullptr;
    return result;
}

void vusb_reset(void)
{
    ControlLock control;
    State& s = control.s;
    s.busses.clear();
    s.devices.clear();
    s.arrivals.clear();
    s.handles.clear();
    s.next_serial = 1;
    s.pacing = false;
    s.signal = korvane::simulated_card::SignalKind::Sine;
    s.version_present = true;
    s.driver_major = 1;
    s.debug = 0;
    std::snprintf(s.error, sizeof s.error, "No error");
    s.logging = true;
    s.log_chunks.resize(1);
    s.log_count = 0;
    usb_busses = nullptr;
}

int vusb_add_bus(void) { return add_bus(ControlLock().s); }

int vusb_add_device(int bus, uint16_t vendor, uint16_t product)
{
    return add_device(ControlLock().s, bus, vendor, product);
}

void vusb_unplug(int device)
{
    ControlLock control;
    if (Device* d = device_at(control.s, device)) {
        d->plugged = false;
        d->claimed_by = 0;
    }
}

void vusb_replug(int device)
{
    ControlLock control;
    Device* d = device_at(control.s, device);
    if (!d || d->plugged) return;
    d->plugged = true;
    new_arrival(control.s, *d);
}

void vusb_set_fault(int device, enum vusb_fault fault, int on)
{
    ControlLock control;
    Device* d = device_at(control.s, device);
    if (d && fault >= 0 && fault < kFaultCount) d->faults[fault] = on != 0;
}

void vusb_set_transfer_fault(int device, int endpoint, enum vusb_transfer_fault fault, int count, int length)
{
    vusb_set_transfer_fault_after(device, endpoint, 0, fault, count, length);
}

void vusb_set_transfer_fault_after(
    int device, int endpoint, int after, enum vusb_transfer_fault fault, int count, int length)
{
    ControlLock control;
    Device* d = device_at(control.s, device);
    if (!d) return;
    const korvane::simulated_card::TransferFault armed{fault_kind(fault), static_cast<uint32_t>(std::max(length, 0))};
    d->transfer_faults.arm(static_cast<uint8_t>(endpoint), armed, count, after);
}

void vusb_set_version_record(int present, int driver_major)
{
    ControlLock control;
    control.s.version_present = present != 0;
    control.s.driver_major = driver_major;
}

void vusb_set_pacing(int on)
{
    ControlLock control;
    State& s = control.s;
    s.pacing = on != 0;
    for (auto& d : s.devices)
        if (d->card) d->card->set_pacing(s.pacing);
}

void vusb_set_signal(int kind)
{
    ControlLock control;
    State& s = control.s;
    s.signal = kind == 1 ? korvane::simulated_card::SignalKind::Counter : korvane::simulated_card::SignalKind::Sine;
    for (auto& d : s.devices)
        if (d->card) d->card->set_signal(s.signal);
}

void vusb_set_firmware(int device, uint16_t version, uint8_t mode)
{
    with_card(device, 0, [&](korvane::simulated_card::CardModel& card) {
        card.set_firmware(korvane::simulated_card::Firmware{version, mode});
        return 0;
    });
}

int vusb_last_set_mode_value(int device)
{
    return with_card(device, -1, [](korvane::simulated_card::CardModel& card) { return card.last_set_mode_value(); });
}

int vusb_last_set_mode_index(int device)
{
    return with_card(device, -1, [](korvane::simulated_card::CardModel& card) { return card.last_set_mode_index(); });
}
