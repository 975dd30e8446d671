// SPDX-License-Identifier: MIT
// The calls on an open handle that are not transfers: configuration,
// interface claims, endpoint halts, the kernel driver queries, as usbfs
// answers them (its own checks, then the device's standard request).
#include <cerrno>
#include <cstdio>

#include "vusb_internal.h"

namespace korvane::virtual_usb {
namespace {

// One call on a handle: under the lock, `body` gives the result on the
// handle's device when the handle is alive; the call is logged with
// `argument` in `field` (null: none).
template <typename Body>
int handle_call(const char* function, usb_dev_handle* dev, int vusb_call::*field, int argument, Body body)
{
    State& s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    if (!result) result = body(*s.devices[dev->device]);
    vusb_call* call = log_call(s, function, -1, dev);
    if (call && field) call->*field = argument;
    return finish(s, call, function, result);
}

// A standard request the host sends for a call, as usbfs does.
int send_request(Device& device, uint8_t recipient, uint8_t request, uint16_t value, uint16_t index)
{
    const simulated_card::SetupPacket setup{recipient, request, value, index, 0};
    return simulated_card::device_control(*device.descriptors, device.usb_state, device.card.get(), setup, nullptr);
}

// usbfs checks that the endpoint is there; clearing a halt is then the
// device's CLEAR_FEATURE(ENDPOINT_HALT), a reset of the endpoint only the
// host's business.
int endpoint_call(const char* function, usb_dev_handle* dev, unsigned int ep, bool clear_halt)
{
    return handle_call(function, dev, &vusb_call::endpoint, static_cast<int>(ep), [&](Device& device) {
        if (ep > 0xFF || !device.descriptors->has_endpoint(static_cast<uint8_t>(ep))) return -ENOENT;
        if (!clear_halt) return 0;
        return send_request(device, simulated_card::kRecipientEndpoint, simulated_card::kClearFeature,
            simulated_card::kEndpointHalt, static_cast<uint16_t>(ep));
    });
}

}  // namespace
}  // namespace korvane::virtual_usb

using namespace korvane::virtual_usb;

int usb_set_configuration(usb_dev_handle* dev, int configuration)
{
    return handle_call("usb_set_configuration", dev, &vusb_call::configuration, configuration, [&](Device& device) {
        if (device.faults[VUSB_FAULT_SET_CONFIG]) return -EBUSY;
        if (configuration != device.descriptors->configuration_value() && configuration != 0) return -EINVAL;
        return send_request(device, korvane::simulated_card::kRecipientDevice,
            korvane::simulated_card::kSetConfiguration, static_cast<uint16_t>(configuration), 0);
    });
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    return handle_call("usb_claim_interface", dev, &vusb_call::interface, interface, [&](Device& device) {
        if (device.faults[VUSB_FAULT_CLAIM]) return -EBUSY;
        if (interface != 0) return -ENOENT;
        if (device.claimed_by && device.claimed_by != dev->serial) return -EBUSY;
        device.claimed_by = dev->serial;
        return 0;
    });
}

int usb_release_interface(usb_dev_handle* dev, int interface)
{
    return handle_call("usb_release_interface", dev, &vusb_call::interface, interface, [&](Device& device) {
        if (device.faults[VUSB_FAULT_RELEASE] || interface != 0) return -ENOENT;
        if (device.claimed_by != dev->serial) return -EINVAL;  // not claimed by this handle, as usbfs answers
        device.claimed_by = 0;
        return 0;
    });
}

int usb_set_altinterface(usb_dev_handle* dev, int alternate)
{
    // libusb 0.1 needs a claimed interface; ours has one alternate setting.
    return handle_call("usb_set_altinterface", dev, &vusb_call::value, alternate,
        [&](Device& device) { return device.claimed_by != dev->serial || alternate != 0 ? -EINVAL : 0; });
}

int usb_resetep(usb_dev_handle* dev, unsigned int ep) { return endpoint_call("usb_resetep", dev, ep, false); }

int usb_clear_halt(usb_dev_handle* dev, unsigned int ep) { return endpoint_call("usb_clear_halt", dev, ep, true); }

int usb_reset(usb_dev_handle* dev)
{
    return handle_call("usb_reset", dev, nullptr, 0, [](Device&) { return 0; });
}

int usb_get_driver_np(usb_dev_handle* dev, int interface, char* name, unsigned int namelen)
{
    // The only driver an interface here can have is usbfs, by being claimed.
    return handle_call("usb_get_driver_np", dev, &vusb_call::interface, interface, [&](Device& device) {
        if (interface != 0 || !device.claimed_by) return -ENODATA;
        if (name && namelen > 0) std::snprintf(name, namelen, "usbfs");
        return 0;
    });
}

int usb_detach_kernel_driver_np(usb_dev_handle* dev, int interface)
{
    // No kernel driver is ever bound; usbfs itself cannot be detached.
    return handle_call("usb_detach_kernel_driver_np", dev, &vusb_call::interface, interface,
        [&](Device& device) { return interface == 0 && device.claimed_by ? -EINVAL : -ENODATA; });
}
