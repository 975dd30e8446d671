// SPDX-License-Identifier: MIT
// The emulated usbfs device node: its handles, the ioctl dispatch, the interface's claim and the
// configuration. Its control transfers and its URBs have files of their own
// (usbfs_control_transfers.cpp, usbfs_urbs.cpp).
#include "usbfs_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client_memory.h"

namespace korvane::usbfs_host {

UsbfsDevice::UsbfsDevice(unsigned devnum, simulated_card::UsbDescriptorSet descriptors,
    std::unique_ptr<simulated_card::CardModel> card, BulkBus* bus, UrbMemory* memory)
    : devnum_(devnum), descriptors_(std::move(descriptors)), card_(std::move(card)),
      handler_(umockdev_ioctl_base_new()), bus_(bus), memory_(memory)
{
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    // umockdev 0.17 never emits "client-vanished" nor a change of
    // "connected"; it drops the client object when the handle closes.
    g_signal_connect(handler_, "client-connected", G_CALLBACK(on_client_connected), this);
}

UsbfsDevice::~UsbfsDevice()
{
    if (pacing_source_) {
        g_source_destroy(pacing_source_);
        g_source_unref(pacing_source_);
    }
    if (pacing_timer_ >= 0) close(pacing_timer_);
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (UMockdevIoctlClient* client : connected_) g_object_weak_unref(G_OBJECT(client), on_client_finalized, this);
    for (auto& [umockdev_client, client] : clients_) {
        if (client.waiting_reap) g_object_unref(client.waiting_reap);
        release_memory(client);
    }
    finish_pending_controls(0);
    g_object_unref(handler_);
    if (worker_) g_main_context_unref(worker_);
}

gboolean UsbfsDevice::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // The request's own time: fetching its memory from the client takes
    // round trips that a paced transfer's schedule does not count.
    const auto asked_at = std::chrono::steady_clock::now();
    auto* device = static_cast<UsbfsDevice*>(self);
    const Reply reply = device->dispatch(
        client, umockdev_ioctl_client_get_request(client), umockdev_ioctl_client_get_arg(client), asked_at);
    if (!reply.deferred) umockdev_ioctl_client_complete(client, reply.result, reply.error);
    return TRUE;
}

void UsbfsDevice::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    auto* device = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(device->mutex_);
    device->connected_.push_back(client);
    g_object_weak_ref(G_OBJECT(client), on_client_finalized, device);
}

// A closed handle gives up its interface and its URBs, as close() does on
// a usbfs node.
void UsbfsDevice::on_client_finalized(gpointer self, GObject* object)
{
    auto* device = static_cast<UsbfsDevice*>(self);
    auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
    std::lock_guard lock(device->mutex_);
    device->connected_.erase(
        std::remove(device->connected_.begin(), device->connected_.end(), client), device->connected_.end());
    if (const auto found = device->clients_.find(client); found != device->clients_.end()) {
        device->release_memory(found->second);
        device->clients_.erase(found);
    }
    if (device->interface_owner_ == client) device->interface_owner_ = nullptr;
}

UsbfsDevice::Reply UsbfsDevice::dispatch(UMockdevIoctlClient* umockdev_client, unsigned long request,
    UMockdevIoctlData* arg, std::chrono::steady_clock::time_point asked_at)
{
    std::lock_guard lock(mutex_);
    if (worker_ == nullptr) worker_ = g_main_context_ref_thread_default();
    if (unplugged_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) return {-1, ENODEV};
    Client& client = clients_[umockdev_client];

    switch (request) {
    case USBDEVFS_CONNECTINFO: {
        ClientMemory info(arg, 0, sizeof(usbdevfs_connectinfo));
        if (!info) return {-1, EFAULT};
        info.as<usbdevfs_connectinfo>()->devnum = devnum_;
        info.as<usbdevfs_connectinfo>()->slow = 0;
        return {0, 0};
    }
    case USBDEVFS_SETCONFIGURATION: {
        ClientMemory value(arg, 0, sizeof(unsigned int));
        if (!value) return {-1, EFAULT};
        const unsigned int configuration = *value.as<unsigned int>();
        // The kernel refuses to change the configuration while any interface
        // is claimed, even by the handle asking.
        if (interface_owner_ == umockdev_client) return {-1, EBUSY};
        if (interface_owner_) {
            defer_until_released(umockdev_client, Deferred::SetConfiguration, configuration);
            return {0, 0, true};
        }
        return set_configuration(configuration);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        ClientMemory value(arg, 0, sizeof(unsigned int));
        if (!value) return {-1, EFAULT};
        if (*value.as<unsigned int>() != 0) return {-1, ENOENT};
        if (request == USBDEVFS_CLAIMINTERFACE) {
            if (!configured()) return {-1, ENOENT};  // the address state has no interfaces
            if (interface_owner_ && interface_owner_ != umockdev_client) {
                defer_until_released(umockdev_client, Deferred::ClaimInterface, 0);
                return {0, 0, true};
            }
            interface_owner_ = umockdev_client;
        } else {
            if (interface_owner_ != umockdev_client) return {-1, EINVAL};
            interface_owner_ = nullptr;
        }
        return {0, 0};
    }
    case USBDEVFS_CONTROL:
        return control(umockdev_client, arg);
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        return endpoint_request(umockdev_client, request, arg);
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_GETDRIVER:
        return interface_request(umockdev_client, request, arg);
    case USBDEVFS_SUBMITURB:
        return submit(umockdev_client, client, arg, asked_at);
    case USBDEVFS_REAPURB:
        return reap(umockdev_client, client, arg, true);
    case USBDEVFS_REAPURBNDELAY:
        return reap(umockdev_client, client, arg, false);
    case USBDEVFS_DISCARDURB:
        return discard(client, arg);
    case USBDEVFS_IOCTL:
    case USBDEVFS_DISCONNECT_CLAIM:
        return driver_request(umockdev_client, request, arg);
    case USBDEVFS_RESET:
        return reset_device();
    default:
        return {-1, ENOTTY};
    }
}

namespace {
constexpr int kReleaseRetries = 50;  // of 1 ms each
}  // namespace

struct UsbfsDevice::PendingRequest {
    UsbfsDevice* device;
    UMockdevIoctlClient* client;
    Deferred kind;
    unsigned configuration;
    int tries_left;
};

UsbfsDevice::Reply UsbfsDevice::set_configuration(unsigned configuration)
{
    if (refuse_configuration_) return {-1, EBUSY};
    if (configuration != descriptors_.configuration_value() && configuration != 0) return {-1, EINVAL};
    // usbfs sends the device its SET_CONFIGURATION.
    const simulated_card::SetupPacket set{simulated_card::kRecipientDevice, simulated_card::kSetConfiguration,
        static_cast<uint16_t>(configuration), 0, 0};
    const int result = simulated_card::device_control(descriptors_, usb_state_, card_.get(), set, nullptr);
    if (result < 0) return {-1, -result};
    publish_configuration();
    return {0, 0};
}

// As the kernel's sysfs shows it: the configuration's value, nothing in
// the address state. Written in place: a device that has just left the
// testbed has no file to write.
void UsbfsDevice::publish_configuration() const
{
    if (sysfs_folder_.empty()) return;
    const int fd = open((sysfs_folder_ + "/bConfigurationValue").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    char text[8] = "";
    const int length = configured() ? std::snprintf(text, sizeof text, "%u\n", usb_state_.configuration) : 0;
    (void)!write(fd, text, static_cast<size_t>(length));
    close(fd);
}

// USBDEVFS_IOCTL (DISCONNECT, CONNECT) and USBDEVFS_DISCONNECT_CLAIM, as the
// kernel answers them on this bus: no kernel driver ever binds to the
// interface; its driver is usbfs while a handle holds it, and a disconnect
// ends that claim.
UsbfsDevice::Reply UsbfsDevice::driver_request(
    UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg)
{
    if (request == USBDEVFS_DISCONNECT_CLAIM) {
        ClientMemory memory(arg, 0, sizeof(usbdevfs_disconnect_claim));
        if (!memory) return {-1, EFAULT};
        const auto* claim = memory.as<usbdevfs_disconnect_claim>();
        if (claim->interface != 0 || !configured()) return {-1, EINVAL};
        if (interface_owner_) {
            const bool named_usbfs = std::strncmp(claim->driver, "usbfs", sizeof claim->driver) == 0;
            const bool keep = ((claim->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named_usbfs) ||
                              ((claim->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named_usbfs);
            if (keep && interface_owner_ == client) return {-1, EBUSY};
            if (keep) {
                // Another handle's claim; one whose handle is closing ends in a moment.
                defer_until_released(client, Deferred::ClaimInterface, 0);
                return {0, 0, true};
            }
        }
        interface_owner_ = client;
        return {0, 0};
    }
    ClientMemory memory(arg, 0, sizeof(usbdevfs_ioctl));
    if (!memory) return {-1, EFAULT};
    const usbdevfs_ioctl command = *memory.as<usbdevfs_ioctl>();
    if (!configured()) return {-1, EHOSTUNREACH};
    if (command.ifno != 0) return {-1, EINVAL};
    switch (command.ioctl_code) {
    case USBDEVFS_DISCONNECT:
        if (!interface_owner_) return {-1, ENODATA};
        interface_owner_ = nullptr;
        return {0, 0};
    case USBDEVFS_CONNECT:
        // No driver wants the interface: attaching binds none.
        return interface_owner_ ? Reply{-1, EBUSY} : Reply{0, 0};
    default:
        return {-1, ENOTTY};  // no driver to talk to
    }
}

// USBDEVFS_RESET: the device is reset and enumerated again, and comes back
// in the configuration it had (the address state stays so), its halts
// cleared. usbfs is a driver the kernel unbinds for a reset: the claim of
// interface 0 ends and the URBs in flight on its endpoints are killed
// (-ENOENT). libusb-1.0 releases its interfaces before a reset and claims
// them again after it.
UsbfsDevice::Reply UsbfsDevice::reset_device()
{
    const uint16_t configuration = usb_state_.configuration;
    usb_state_.clear_halts();
    if (configuration != 0) {
        const simulated_card::SetupPacket set{
            simulated_card::kRecipientDevice, simulated_card::kSetConfiguration, configuration, 0, 0};
        simulated_card::device_control(descriptors_, usb_state_, card_.get(), set, nullptr);
    }
    if (interface_owner_) {
        interface_owner_ = nullptr;
        for (auto& [umockdev_client, client] : clients_)
            for (Urb& urb : client.urbs)
                if (!urb.complete && !urb.control) finish(urb, -ENOENT);
        answer_waiting_reaps();
    }
    return {0, 0};
}

// The kernel frees a handle's claim inside close(); umockdev reports the
// close a little later, when it notices the socket's end. So a claim or a
// configuration change that meets another handle's claim waits for that
// handle to go before it fails with EBUSY.
void UsbfsDevice::defer_until_released(UMockdevIoctlClient* client, Deferred kind, unsigned configuration)
{
    auto* pending = new PendingRequest{
        this, static_cast<UMockdevIoctlClient*>(g_object_ref(client)), kind, configuration, kReleaseRetries};
    GSource* source = g_timeout_source_new(1);
    g_source_set_callback(source, retry_when_released, pending, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());  // umockdev's worker
    g_source_unref(source);
}

gboolean UsbfsDevice::retry_when_released(gpointer data)
{
    auto* pending = static_cast<PendingRequest*>(data);
    UsbfsDevice* device = pending->device;
    {
        std::lock_guard lock(device->mutex_);
        Reply reply{0, 0};
        if (device->unplugged_) {
            reply = {-1, ENODEV};
        } else if (device->interface_owner_ && device->interface_owner_ != pending->client) {
            if (--pending->tries_left > 0) return G_SOURCE_CONTINUE;
            reply = {-1, EBUSY};
        } else if (pending->kind == Deferred::ClaimInterface) {
            device->interface_owner_ = pending->client;
        } else if (device->interface_owner_) {
            reply = {-1, EBUSY};  // claimed by the asking handle itself
        } else {
            reply = device->set_configuration(pending->configuration);
        }
        umockdev_ioctl_client_complete(pending->client, reply.result, reply.error);
    }
    g_object_unref(pending->client);
    delete pending;
    return G_SOURCE_REMOVE;
}

// The kernel claims an interface for a handle that uses it without claiming;
// one that another handle holds is busy.
int UsbfsDevice::claim_for(UMockdevIoctlClient* client)
{
    if (interface_owner_ && interface_owner_ != client) return EBUSY;
    interface_owner_ = client;
    return 0;
}

void UsbfsDevice::set_sysfs_folder(std::string folder)
{
    std::lock_guard lock(mutex_);
    sysfs_folder_ = std::move(folder);
}

bool UsbfsDevice::has_open_handles() const
{
    std::lock_guard lock(mutex_);
    return !connected_.empty();
}

void UsbfsDevice::refuse_configuration(bool on)
{
    std::lock_guard lock(mutex_);
    refuse_configuration_ = on;
}

bool UsbfsDevice::arm_fault(uint8_t endpoint, simulated_card::TransferFault fault, int count)
{
    std::lock_guard lock(mutex_);
    if (endpoint != 0 && !has_endpoint(endpoint)) return false;
    faults_.arm(endpoint, fault, count);
    return true;
}

uint64_t UsbfsDevice::stream_position() const { return card_ ? card_->stream_position() : 0; }

}  // namespace korvane::usbfs_host
