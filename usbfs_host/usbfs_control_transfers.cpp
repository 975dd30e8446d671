// SPDX-License-Identifier: MIT
// The emulated device's control transfers, whichever ioctl carries them: usbfs's own checks, the
// answer of the card's standard requests (or of a hub), and a synchronous transfer left waiting.
#include "usbfs_device.h"

#include <sys/ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "client_memory.h"

namespace korvane::usbfs_host {
namespace {

// A hub's class requests and the port status bits they report.
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kRecipientOther = 3;  // a hub's port
constexpr uint8_t kHubDescriptor = 0x29;
constexpr uint16_t kPortConnection = 0x0001, kPortEnable = 0x0002, kPortPower = 0x0100, kPortLowSpeed = 0x0200,
                   kPortHighSpeed = 0x0400;

}  // namespace

int UsbfsDevice::check_recipient(UMockdevIoctlClient* client, const simulated_card::SetupPacket& setup)
{
    // Vendor requests go through whatever their recipient, as in usbfs.
    if ((setup.request_type & 0x60) == 0x40) return 0;
    const uint8_t low = static_cast<uint8_t>(setup.index & 0xFF);
    switch (setup.request_type & simulated_card::kRecipientMask) {
    case simulated_card::kRecipientEndpoint:
        if (is_control_pipe(low)) return 0;
        if (!configured()) return ESRCH;  // the address state has no endpoints but endpoint 0
        if (!descriptors_.has_endpoint(low)) return ENOENT;
        return claim_for(client);
    case simulated_card::kRecipientInterface:
        if (!configured() || low >= descriptors_.configuration()[4]) return ENOENT;
        return claim_for(client);
    default:
        return 0;
    }
}

UsbfsDevice::ControlOutcome UsbfsDevice::control_transfer(
    UMockdevIoctlClient* client, const simulated_card::SetupPacket& setup, uint8_t* data)
{
    ControlOutcome outcome;
    if ((outcome.ioctl_error = check_recipient(client, setup))) return outcome;
    const int result = simulated_card::control_with_fault(
        faults_.take(0), setup, data, [&](const simulated_card::SetupPacket& asked, uint8_t* bytes) {
            if (!port_status_.empty() && (asked.request_type & 0x60) == kTypeClass) return hub_control(asked, bytes);
            return simulated_card::device_control(descriptors_, usb_state_, card_.get(), asked, bytes);
        });
    outcome.hangs = result == simulated_card::kNoAnswer;
    if (!outcome.hangs) outcome.result = result;
    return outcome;
}

struct UsbfsDevice::PendingControl {
    UsbfsDevice* device;
    UMockdevIoctlClient* client;
    GSource* timer;  // null: no timeout, only an unplug ends it
};

UsbfsDevice::Reply UsbfsDevice::control(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    ClientMemory transfer(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!transfer) return {-1, EFAULT};
    const usbdevfs_ctrltransfer request = *transfer.as<usbdevfs_ctrltransfer>();
    if (request.wLength > kMostControlData) return {-1, EINVAL};

    uint8_t* data = nullptr;
    ClientMemory buffer(transfer.get(), offsetof(usbdevfs_ctrltransfer, data), request.wLength);
    if (request.wLength > 0) {
        if (!buffer) return {-1, EFAULT};
        data = buffer.bytes();
    }
    const simulated_card::SetupPacket setup{
        request.bRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength};
    const ControlOutcome outcome = control_transfer(client, setup, data);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    if (outcome.hangs) {
        auto* pending = new PendingControl{this, static_cast<UMockdevIoctlClient*>(g_object_ref(client)), nullptr};
        if (request.timeout > 0) {
            pending->timer = g_timeout_source_new(request.timeout);
            g_source_set_callback(pending->timer, control_timed_out, pending, nullptr);
            g_source_attach(pending->timer, g_main_context_get_thread_default());  // umockdev's worker
        }
        pending_controls_.push_back(pending);
        return {0, 0, true};
    }
    // usbfs returns the bytes moved; a stalled request fails with EPIPE.
    return outcome.result < 0 ? Reply{-1, -outcome.result} : Reply{outcome.result, 0};
}

gboolean UsbfsDevice::control_timed_out(gpointer data)
{
    auto* pending = static_cast<PendingControl*>(data);
    UsbfsDevice* device = pending->device;
    std::lock_guard lock(device->mutex_);
    auto& list = device->pending_controls_;
    list.erase(std::remove(list.begin(), list.end(), pending), list.end());
    umockdev_ioctl_client_complete(pending->client, -1, ETIMEDOUT);
    g_object_unref(pending->client);
    g_source_unref(pending->timer);
    delete pending;
    return G_SOURCE_REMOVE;
}

// Ends every synchronous control transfer still waiting, with `error`
// (0: the device goes away and nobody is answered); the lock is held, on
// umockdev's worker.
void UsbfsDevice::finish_pending_controls(int error)
{
    for (PendingControl* pending : pending_controls_) {
        if (pending->timer) {
            g_source_destroy(pending->timer);
            g_source_unref(pending->timer);
        }
        if (error) umockdev_ioctl_client_complete(pending->client, -1, error);
        g_object_unref(pending->client);
        delete pending;
    }
    pending_controls_.clear();
}

// USBDEVFS_CLEAR_HALT and USBDEVFS_RESETEP name an endpoint of a claimed
// (or claimable) interface; clearing a halt is the device's
// CLEAR_FEATURE(ENDPOINT_HALT).
UsbfsDevice::Reply UsbfsDevice::endpoint_request(
    UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg)
{
    ClientMemory value(arg, 0, sizeof(unsigned int));
    if (!value) return {-1, EFAULT};
    const unsigned int endpoint = *value.as<unsigned int>();
    if (endpoint > 0xFF) return {-1, ENOENT};
    if (!configured()) return {-1, ESRCH};
    if (!descriptors_.has_endpoint(static_cast<uint8_t>(endpoint))) return {-1, ENOENT};
    if (const int error = claim_for(client)) return {-1, error};
    if (request == USBDEVFS_RESETEP) return {0, 0};
    const simulated_card::SetupPacket clear{simulated_card::kRecipientEndpoint, simulated_card::kClearFeature,
        simulated_card::kEndpointHalt, static_cast<uint16_t>(endpoint), 0};
    const ControlOutcome outcome = control_transfer(client, clear, nullptr);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    if (outcome.hangs) return {-1, ETIMEDOUT};  // the kernel's own request gives up after 5 s; no one waits here
    return outcome.result < 0 ? Reply{-1, -outcome.result} : Reply{0, 0};
}

UsbfsDevice::Reply UsbfsDevice::interface_request(
    UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg)
{
    if (request == USBDEVFS_GETDRIVER) {
        ClientMemory query(arg, 0, sizeof(usbdevfs_getdriver));
        if (!query) return {-1, EFAULT};
        auto* driver = query.as<usbdevfs_getdriver>();
        // No kernel driver binds; a claimed interface is bound to usbfs itself.
        if (driver->interface != 0 || !interface_owner_ || !descriptors_.configuration()[4]) return {-1, ENODATA};
        std::snprintf(driver->driver, sizeof driver->driver, "usbfs");
        return {0, 0};
    }
    ClientMemory setting(arg, 0, sizeof(usbdevfs_setinterface));
    if (!setting) return {-1, EFAULT};
    const usbdevfs_setinterface wanted = *setting.as<usbdevfs_setinterface>();
    if (!configured() || wanted.interface >= descriptors_.configuration()[4]) return {-1, ENOENT};
    if (const int error = claim_for(client)) return {-1, error};
    if (wanted.altsetting != 0) return {-1, EINVAL};
    const simulated_card::SetupPacket set{simulated_card::kRecipientInterface, simulated_card::kSetInterface, 0,
        static_cast<uint16_t>(wanted.interface), 0};
    const ControlOutcome outcome = control_transfer(client, set, nullptr);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    return outcome.result < 0 || outcome.hangs ? Reply{-1, outcome.hangs ? ETIMEDOUT : -outcome.result} : Reply{0, 0};
}

void UsbfsDevice::set_hub_ports(unsigned count)
{
    std::lock_guard lock(mutex_);
    port_status_.assign(count, kPortPower);
}

void UsbfsDevice::set_port_connected(unsigned port, bool connected, simulated_card::UsbSpeed speed)
{
    std::lock_guard lock(mutex_);
    if (port < 1 || port > port_status_.size()) return;
    const uint16_t speed_bit = speed == simulated_card::UsbSpeed::High  ? kPortHighSpeed
                               : speed == simulated_card::UsbSpeed::Low ? kPortLowSpeed
                                                                        : 0;
    port_status_[port - 1] = connected ? kPortPower | kPortConnection | kPortEnable | speed_bit : kPortPower;
}

// A hub's class requests that lsusb and usb-devices ask: the hub descriptor
// (its ports, all removable and powered one by one), the hub's status
// (local power, no over-current) and each port's (no changes pending).
// Anything else stalls.
int UsbfsDevice::hub_control(const simulated_card::SetupPacket& setup, uint8_t* data) const
{
    const bool in = setup.request_type & USB_DIR_IN;
    const uint8_t recipient = setup.request_type & simulated_card::kRecipientMask;
    const size_t ports = port_status_.size();
    uint8_t reply[7 + 2 * 32] = {};  // the longest hub descriptor: 255 ports
    size_t length = 0;
    if (in && setup.request == simulated_card::kGetDescriptor && recipient == simulated_card::kRecipientDevice &&
        (setup.value >> 8) == kHubDescriptor && ports <= 255) {
        const size_t mask_bytes = ports / 8 + 1;  // a bit per port, bit 0 reserved
        length = 7 + 2 * mask_bytes;
        reply[0] = static_cast<uint8_t>(length);
        reply[1] = kHubDescriptor;
        reply[2] = static_cast<uint8_t>(ports);
        reply[3] = 0x09;  // wHubCharacteristics: power switching and over-current protection per port
        reply[5] = 10;    // bPwrOn2PwrGood, in 2 ms
        std::memset(reply + 7 + mask_bytes, 0xFF, mask_bytes);  // PortPwrCtrlMask, all ones as USB 2.0 asks
    } else if (in && setup.request == simulated_card::kGetStatus && recipient == simulated_card::kRecipientDevice) {
        length = 4;  // wHubStatus and wHubChange: nothing to report
    } else if (in && setup.request == simulated_card::kGetStatus && recipient == kRecipientOther && setup.index >= 1 &&
               setup.index <= ports) {
        const uint16_t status = port_status_[setup.index - 1];
        reply[0] = static_cast<uint8_t>(status);
        reply[1] = static_cast<uint8_t>(status >> 8);
        length = 4;  // wPortChange: no change pending
    } else {
        return -EPIPE;
    }
    const size_t n = std::min<size_t>(length, setup.length);
    if (n) std::memcpy(data, reply, n);
    return static_cast<int>(n);
}

}  // namespace korvane::usbfs_host
