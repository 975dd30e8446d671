// SPDX-License-Identifier: MIT
#include "usbfs_device.h"

#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace usbfs_host {
namespace {

// A block of client memory copied into the host; changes are written back
// when the ioctl completes.
class ClientMemory {
public:
    ClientMemory(UMockdevIoctlData *parent, size_t offset, size_t length)
    {
        GError *error = nullptr;
        data_ = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error) {
            g_error_free(error);
            data_ = nullptr;
        }
    }
    ~ClientMemory()
    {
        if (data_) g_object_unref(data_);
    }
    ClientMemory(const ClientMemory &) = delete;
    ClientMemory &operator=(const ClientMemory &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    UMockdevIoctlData *get() const { return data_; }
    uint8_t *bytes() const { return data_->data; }
    template <typename T>
    T *as() const
    {
        return reinterpret_cast<T *>(data_->data);
    }

private:
    UMockdevIoctlData *data_;
};

unsigned long pointer_argument(UMockdevIoctlData *arg)
{
    unsigned long value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
    return value;
}

constexpr size_t kSetupLength = 8;
// usbfs refuses a synchronous control transfer with more data than a page.
constexpr uint16_t kMostControlData = 4096;

bool is_control_pipe(uint8_t endpoint) { return (endpoint & 0x7F) == 0; }

simcard::SetupPacket setup_from_bytes(const uint8_t *bytes)
{
    return simcard::SetupPacket{bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
        static_cast<uint16_t>(bytes[4] | bytes[5] << 8), static_cast<uint16_t>(bytes[6] | bytes[7] << 8)};
}

constexpr auto kTurnaround = std::chrono::milliseconds(4);

}  // namespace

// Ends a URB that moved nothing, with `status`.
void UsbfsDevice::finish(Urb &urb, int status)
{
    urb.complete = true;
    urb.paced = false;
    urb.status = status;
    urb.actual_length = 0;
}

// Completes a paced URB whose time has come; whether it did.
bool UsbfsDevice::complete_if_due(Urb &urb, std::chrono::steady_clock::time_point now)
{
    if (!urb.paced || urb.ready_at > now) return false;
    urb.paced = false;
    urb.complete = true;
    return true;
}

UsbfsDevice::UsbfsDevice(
    unsigned devnum, simcard::UsbDescriptorSet descriptors, std::unique_ptr<simcard::CardModel> card, BulkBus *bus)
    : devnum_(devnum), descriptors_(std::move(descriptors)), card_(std::move(card)),
      handler_(umockdev_ioctl_base_new()), bus_(bus)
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
    for (UMockdevIoctlClient *client : connected_) g_object_weak_unref(G_OBJECT(client), on_client_finalized, this);
    for (auto &[umockdev_client, client] : clients_)
        if (client.waiting_reap) g_object_unref(client.waiting_reap);
    finish_pending_controls(0);
    g_object_unref(handler_);
    if (worker_) g_main_context_unref(worker_);
}

gboolean UsbfsDevice::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    // The request's own time: fetching its memory from the client takes
    // round trips that a paced transfer's schedule does not count.
    const auto asked_at = std::chrono::steady_clock::now();
    auto *device = static_cast<UsbfsDevice *>(self);
    const Reply reply = device->dispatch(
        client, umockdev_ioctl_client_get_request(client), umockdev_ioctl_client_get_arg(client), asked_at);
    if (!reply.deferred) umockdev_ioctl_client_complete(client, reply.result, reply.error);
    return TRUE;
}

void UsbfsDevice::on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
{
    auto *device = static_cast<UsbfsDevice *>(self);
    std::lock_guard lock(device->mutex_);
    device->connected_.push_back(client);
    g_object_weak_ref(G_OBJECT(client), on_client_finalized, device);
}

// A closed handle gives up its interface and its URBs, as close() does on
// a usbfs node.
void UsbfsDevice::on_client_finalized(gpointer self, GObject *object)
{
    auto *device = static_cast<UsbfsDevice *>(self);
    auto *client = reinterpret_cast<UMockdevIoctlClient *>(object);
    std::lock_guard lock(device->mutex_);
    device->connected_.erase(
        std::remove(device->connected_.begin(), device->connected_.end(), client), device->connected_.end());
    device->clients_.erase(client);
    if (device->interface_owner_ == client) device->interface_owner_ = nullptr;
}

UsbfsDevice::Reply UsbfsDevice::dispatch(UMockdevIoctlClient *umockdev_client, unsigned long request,
    UMockdevIoctlData *arg, std::chrono::steady_clock::time_point asked_at)
{
    std::lock_guard lock(mutex_);
    if (worker_ == nullptr) worker_ = g_main_context_ref_thread_default();
    if (unplugged_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) return {-1, ENODEV};
    Client &client = clients_[umockdev_client];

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
    default:
        return {-1, ENOTTY};
    }
}

namespace {
constexpr int kReleaseRetries = 50;  // of 1 ms each
}  // namespace

struct UsbfsDevice::PendingRequest {
    UsbfsDevice *device;
    UMockdevIoctlClient *client;
    Deferred kind;
    unsigned configuration;
    int tries_left;
};

UsbfsDevice::Reply UsbfsDevice::set_configuration(unsigned configuration)
{
    if (refuse_configuration_) return {-1, EBUSY};
    if (configuration != descriptors_.configuration_value() && configuration != 0) return {-1, EINVAL};
    // usbfs sends the device its SET_CONFIGURATION.
    const simcard::SetupPacket set{
        simcard::kRecipientDevice, simcard::kSetConfiguration, static_cast<uint16_t>(configuration), 0, 0};
    const int result = simcard::device_control(descriptors_, usb_state_, card_.get(), set, nullptr);
    return result < 0 ? Reply{-1, -result} : Reply{0, 0};
}

// The kernel frees a handle's claim inside close(); umockdev reports the
// close a little later, when it notices the socket's end. So a claim or a
// configuration change that meets another handle's claim waits for that
// handle to go before it fails with EBUSY.
void UsbfsDevice::defer_until_released(UMockdevIoctlClient *client, Deferred kind, unsigned configuration)
{
    auto *pending = new PendingRequest{
        this, static_cast<UMockdevIoctlClient *>(g_object_ref(client)), kind, configuration, kReleaseRetries};
    GSource *source = g_timeout_source_new(1);
    g_source_set_callback(source, retry_when_released, pending, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());  // umockdev's worker
    g_source_unref(source);
}

gboolean UsbfsDevice::retry_when_released(gpointer data)
{
    auto *pending = static_cast<PendingRequest *>(data);
    UsbfsDevice *device = pending->device;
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
int UsbfsDevice::claim_for(UMockdevIoctlClient *client)
{
    if (interface_owner_ && interface_owner_ != client) return EBUSY;
    interface_owner_ = client;
    return 0;
}

int UsbfsDevice::check_recipient(UMockdevIoctlClient *client, const simcard::SetupPacket &setup)
{
    // Vendor requests go through whatever their recipient, as in usbfs.
    if ((setup.request_type & 0x60) == 0x40) return 0;
    const uint8_t low = static_cast<uint8_t>(setup.index & 0xFF);
    switch (setup.request_type & simcard::kRecipientMask) {
    case simcard::kRecipientEndpoint:
        if (is_control_pipe(low)) return 0;
        if (!descriptors_.has_endpoint(low)) return ENOENT;
        return claim_for(client);
    case simcard::kRecipientInterface:
        if (low >= descriptors_.configuration()[4]) return ENOENT;
        return claim_for(client);
    default:
        return 0;
    }
}

UsbfsDevice::ControlOutcome UsbfsDevice::control_transfer(
    UMockdevIoctlClient *client, const simcard::SetupPacket &setup, uint8_t *data)
{
    ControlOutcome outcome;
    if ((outcome.ioctl_error = check_recipient(client, setup))) return outcome;
    const int result =
        simcard::device_control_with_fault(descriptors_, usb_state_, card_.get(), setup, faults_.take(0), data);
    outcome.hangs = result == simcard::kNoAnswer;
    if (!outcome.hangs) outcome.result = result;
    return outcome;
}

struct UsbfsDevice::PendingControl {
    UsbfsDevice *device;
    UMockdevIoctlClient *client;
    GSource *timer;  // null: no timeout, only an unplug ends it
};

UsbfsDevice::Reply UsbfsDevice::control(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    ClientMemory transfer(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!transfer) return {-1, EFAULT};
    const usbdevfs_ctrltransfer request = *transfer.as<usbdevfs_ctrltransfer>();
    if (request.wLength > kMostControlData) return {-1, EINVAL};

    uint8_t *data = nullptr;
    ClientMemory buffer(transfer.get(), offsetof(usbdevfs_ctrltransfer, data), request.wLength);
    if (request.wLength > 0) {
        if (!buffer) return {-1, EFAULT};
        data = buffer.bytes();
    }
    const simcard::SetupPacket setup{
        request.bRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength};
    const ControlOutcome outcome = control_transfer(client, setup, data);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    if (outcome.hangs) {
        auto *pending = new PendingControl{this, static_cast<UMockdevIoctlClient *>(g_object_ref(client)), nullptr};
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
    auto *pending = static_cast<PendingControl *>(data);
    UsbfsDevice *device = pending->device;
    std::lock_guard lock(device->mutex_);
    auto &list = device->pending_controls_;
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
    for (PendingControl *pending : pending_controls_) {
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
    UMockdevIoctlClient *client, unsigned long request, UMockdevIoctlData *arg)
{
    ClientMemory value(arg, 0, sizeof(unsigned int));
    if (!value) return {-1, EFAULT};
    const unsigned int endpoint = *value.as<unsigned int>();
    if (endpoint > 0xFF || !descriptors_.has_endpoint(static_cast<uint8_t>(endpoint))) return {-1, ENOENT};
    if (const int error = claim_for(client)) return {-1, error};
    if (request == USBDEVFS_RESETEP) return {0, 0};
    const simcard::SetupPacket clear{simcard::kRecipientEndpoint, simcard::kClearFeature, simcard::kEndpointHalt,
        static_cast<uint16_t>(endpoint), 0};
    const ControlOutcome outcome = control_transfer(client, clear, nullptr);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    if (outcome.hangs) return {-1, ETIMEDOUT};  // the kernel's own request gives up after 5 s; no one waits here
    return outcome.result < 0 ? Reply{-1, -outcome.result} : Reply{0, 0};
}

UsbfsDevice::Reply UsbfsDevice::interface_request(
    UMockdevIoctlClient *client, unsigned long request, UMockdevIoctlData *arg)
{
    if (request == USBDEVFS_GETDRIVER) {
        ClientMemory query(arg, 0, sizeof(usbdevfs_getdriver));
        if (!query) return {-1, EFAULT};
        auto *driver = query.as<usbdevfs_getdriver>();
        // No kernel driver binds; a claimed interface is bound to usbfs itself.
        if (driver->interface != 0 || !interface_owner_ || !descriptors_.configuration()[4]) return {-1, ENODATA};
        std::snprintf(driver->driver, sizeof driver->driver, "usbfs");
        return {0, 0};
    }
    ClientMemory setting(arg, 0, sizeof(usbdevfs_setinterface));
    if (!setting) return {-1, EFAULT};
    const usbdevfs_setinterface wanted = *setting.as<usbdevfs_setinterface>();
    if (wanted.interface >= descriptors_.configuration()[4]) return {-1, ENOENT};
    if (const int error = claim_for(client)) return {-1, error};
    if (wanted.altsetting != 0) return {-1, EINVAL};
    const simcard::SetupPacket set{
        simcard::kRecipientInterface, simcard::kSetInterface, 0, static_cast<uint16_t>(wanted.interface), 0};
    const ControlOutcome outcome = control_transfer(client, set, nullptr);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    return outcome.result < 0 || outcome.hangs ? Reply{-1, outcome.hangs ? ETIMEDOUT : -outcome.result} : Reply{0, 0};
}

bool UsbfsDevice::has_endpoint(uint8_t endpoint) const { return descriptors_.has_endpoint(endpoint); }

bool UsbfsDevice::is_interrupt_endpoint(uint8_t endpoint) const
{
    for (const simcard::UsbInterface &interface : descriptors_.interfaces())
        for (const simcard::UsbEndpoint &e : interface.endpoints)
            if (e.address == endpoint) return (e.attributes & 0x03) == 0x03;
    return false;
}

UsbfsDevice::Reply UsbfsDevice::submit(UMockdevIoctlClient *umockdev_client, Client &client, UMockdevIoctlData *arg,
    std::chrono::steady_clock::time_point asked_at)
{
    ClientMemory memory(arg, 0, sizeof(usbdevfs_urb));
    if (!memory) return {-1, EFAULT};
    usbdevfs_urb *urb = memory.as<usbdevfs_urb>();
    // The control pipe takes control URBs only, and no other pipe takes them.
    if (is_control_pipe(urb->endpoint) || urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (!is_control_pipe(urb->endpoint) && !has_endpoint(urb->endpoint)) return {-1, ENOENT};
        if (!is_control_pipe(urb->endpoint) || urb->type != USBDEVFS_URB_TYPE_CONTROL) return {-1, EINVAL};
        return submit_control(umockdev_client, client, arg);
    }
    if (!has_endpoint(urb->endpoint)) return {-1, ENOENT};
    // usbfs sends a bulk URB to an interrupt endpoint as an interrupt
    // transfer, but refuses an interrupt URB on a bulk endpoint.
    if (urb->type != USBDEVFS_URB_TYPE_BULK &&
        !(urb->type == USBDEVFS_URB_TYPE_INTERRUPT && is_interrupt_endpoint(urb->endpoint)))
        return {-1, EINVAL};
    if (urb->buffer_length < 0) return {-1, EINVAL};

    Urb pending{memory.get()->client_addr, true, 0, 0};
    pending.fetched = Fetched(memory.get());
    const simcard::TransferFault fault = faults_.take(urb->endpoint);
    const size_t length = fault.moved(static_cast<size_t>(urb->buffer_length));

    if (fault.kind == simcard::FaultKind::Timeout || !card_) {
        pending.complete = false;  // nothing ever arrives: the keyboard has no key presses
    } else if (fault.kind == simcard::FaultKind::Stall || usb_state_.halted(urb->endpoint)) {
        pending.status = -EPIPE;
    } else if (length > 0) {
        // The data moves now, as a DMA into the buffer would; the client
        // sees it once it reaps the URB.
        ClientMemory buffer(memory.get(), offsetof(usbdevfs_urb, buffer), length);
        if (!buffer) return {-1, EFAULT};
        // The kernel turns a URB round in microseconds; through umockdev's
        // socket it takes round trips that, on a busy machine, add up to a
        // millisecond or more. A URB asked for within kTurnaround of the
        // previous paced one's completion is taken as asked for at that
        // completion, so the emulation's own delays do not slow the card
        // below its pace.
        if (paced_free_at_ != std::chrono::steady_clock::time_point{} && asked_at > paced_free_at_ &&
            asked_at - paced_free_at_ < kTurnaround)
            asked_at = paced_free_at_;
        auto ready_at = asked_at;
        const bool in = urb->endpoint & USB_DIR_IN;
        const int moved = simcard::transfer_with_fault(fault, in, buffer.bytes(), length, [&] {
            return in ? card_->bulk_in_scheduled(urb->endpoint, buffer.bytes(), length, asked_at, ready_at)
                      : card_->bulk_out(urb->endpoint, buffer.bytes(), length);
        });
        if (moved == -ETIMEDOUT) {
            pending.complete = false;  // the card has nothing to say; wait for a discard
        } else if (moved < 0) {
            pending.status = moved;
        } else {
            pending.actual_length = moved;
            const auto now = std::chrono::steady_clock::now();
            if (ready_at > now && bus_) ready_at = bus_->reserve(length, ready_at);
            if (ready_at > now) {
                // A paced card: the bytes are in the buffer, the URB completes
                // when the bus would have carried them.
                pending.complete = false;
                pending.paced = true;
                pending.ready_at = ready_at;
                paced_free_at_ = ready_at;
                schedule_completion(ready_at);
            }
        }
    }
    client.urbs.push_back(std::move(pending));
    return {0, 0};
}

// A control URB: the 8-byte setup packet, then room for the data stage.
// The answer comes from the same handler as USBDEVFS_CONTROL's; the URB
// completes at once (or, with a timeout fault, when discarded) with the
// data stage's length in actual_length, or -EPIPE for a stall.
UsbfsDevice::Reply UsbfsDevice::submit_control(
    UMockdevIoctlClient *umockdev_client, Client &client, UMockdevIoctlData *arg)
{
    ClientMemory memory(arg, 0, sizeof(usbdevfs_urb));
    if (!memory) return {-1, EFAULT};
    const usbdevfs_urb *urb = memory.as<usbdevfs_urb>();
    if (urb->buffer_length < static_cast<int>(kSetupLength)) return {-1, EINVAL};
    ClientMemory buffer(memory.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    if (!buffer) return {-1, EFAULT};
    const simcard::SetupPacket setup = setup_from_bytes(buffer.bytes());
    if (kSetupLength + setup.length > static_cast<size_t>(urb->buffer_length)) return {-1, EINVAL};

    const ControlOutcome outcome = control_transfer(umockdev_client, setup, buffer.bytes() + kSetupLength);
    if (outcome.ioctl_error) return {-1, outcome.ioctl_error};
    Urb pending{memory.get()->client_addr, !outcome.hangs, 0, 0};
    pending.fetched = Fetched(memory.get());
    if (outcome.result < 0)
        pending.status = outcome.result;
    else
        pending.actual_length = outcome.result;
    client.urbs.push_back(std::move(pending));
    return {0, 0};
}

UsbfsDevice::Reply UsbfsDevice::reap(
    UMockdevIoctlClient *umockdev_client, Client &client, UMockdevIoctlData *arg, bool wait)
{
    // A paced URB whose time has come is done, whether or not its timer has fired.
    const auto now = std::chrono::steady_clock::now();
    for (Urb &urb : client.urbs) complete_if_due(urb, now);
    auto done = std::find_if(client.urbs.begin(), client.urbs.end(), [](const Urb &u) { return u.complete; });
    if (done == client.urbs.end()) {
        if (unplugged_) return {-1, ENODEV};  // every URB is reaped: the device is gone
        // A URB the paced bus is still moving is as good as done: even a
        // reap that would not wait waits for it, as a submit that slept
        // did before, rather than have libusb poll for it without pause.
        const bool moving = std::any_of(client.urbs.begin(), client.urbs.end(), [](const Urb &u) { return u.paced; });
        if (!wait && !moving) return {-1, EAGAIN};
        // Like the kernel, a blocking reap with nothing finished waits; an
        // unplug releases it. umockdev drops a client whose request is left
        // open unless the handler holds it.
        client.waiting_reap = static_cast<UMockdevIoctlClient *>(g_object_ref(umockdev_client));
        return {0, 0, true};
    }
    // The argument points at the client's `void *`; it receives the URB's
    // address, and the URB its status and length.
    ClientMemory slot(arg, 0, sizeof(void *));
    if (!slot) return {-1, EFAULT};
    if (UMockdevIoctlData *fetched = done->fetched.get()) {
        // The block the submit fetched points the client's pointer at the URB.
        auto *urb = reinterpret_cast<usbdevfs_urb *>(fetched->data);
        urb->status = done->status;
        urb->actual_length = done->actual_length;
        umockdev_ioctl_data_set_ptr(slot.get(), 0, fetched);
    } else {
        std::memcpy(slot.bytes(), &done->client_address, sizeof done->client_address);
        ClientMemory urb(slot.get(), 0, sizeof(usbdevfs_urb));
        if (!urb) return {-1, EFAULT};
        urb.as<usbdevfs_urb>()->status = done->status;
        urb.as<usbdevfs_urb>()->actual_length = done->actual_length;
    }
    client.urbs.erase(done);
    return {0, 0};
}

UsbfsDevice::Reply UsbfsDevice::discard(Client &client, UMockdevIoctlData *arg)
{
    const unsigned long address = pointer_argument(arg);
    for (Urb &urb : client.urbs) {
        if (urb.client_address == address && !urb.complete) {
            finish(urb, -ENOENT);
            return {0, 0};
        }
    }
    return {-1, EINVAL};  // unknown or already complete
}

void UsbfsDevice::unplug()
{
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    bool reap_waits = false;
    for (auto &[umockdev_client, client] : clients_) {
        for (Urb &urb : client.urbs) {
            if (!urb.complete) finish(urb, -ESHUTDOWN);
        }
        reap_waits = reap_waits || client.waiting_reap;
    }
    // A waiting reap writes into the client's memory, which is umockdev's
    // worker's business; the worker set worker_ when the reap came in. A
    // synchronous control transfer in flight fails as the kernel's does when
    // the device goes: its URB is shut down.
    if (reap_waits || !pending_controls_.empty()) {
        g_main_context_invoke_full(worker_, G_PRIORITY_DEFAULT, complete_waiting_reaps,
            new std::shared_ptr<UsbfsDevice>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<UsbfsDevice> *>(data); });
    }
}

gboolean UsbfsDevice::complete_waiting_reaps(gpointer data)
{
    UsbfsDevice &device = **static_cast<std::shared_ptr<UsbfsDevice> *>(data);
    std::lock_guard lock(device.mutex_);
    device.answer_waiting_reaps();
    device.finish_pending_controls(ESHUTDOWN);
    return G_SOURCE_REMOVE;
}

// With the mutex held, on the worker: each waiting reap that now has a
// completed URB (or, unplugged, an answer) gets it.
void UsbfsDevice::answer_waiting_reaps()
{
    for (auto &[umockdev_client, client] : clients_) {
        UMockdevIoctlClient *waiting = client.waiting_reap;
        if (!waiting) continue;
        const bool done = std::any_of(client.urbs.begin(), client.urbs.end(), [](const Urb &u) { return u.complete; });
        if (!done && !unplugged_) continue;
        client.waiting_reap = nullptr;
        const Reply reply = reap(waiting, client, umockdev_ioctl_client_get_arg(waiting), false);
        umockdev_ioctl_client_complete(waiting, reply.result, reply.error);
        g_object_unref(waiting);
    }
}

// With the mutex held, on the worker (a submit): arms the timer for
// `ready_at` unless it is armed for an earlier time already.
void UsbfsDevice::schedule_completion(std::chrono::steady_clock::time_point ready_at)
{
    if (pacing_timer_ < 0) {
        pacing_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (pacing_timer_ < 0) return;  // the URB then completes at the next reap after ready_at
        pacing_source_ = g_unix_fd_source_new(pacing_timer_, G_IO_IN);
        g_source_set_callback(pacing_source_, G_SOURCE_FUNC(on_pacing_timer),
            new std::weak_ptr<UsbfsDevice>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<UsbfsDevice> *>(data); });
        g_source_attach(pacing_source_, worker_);
    }
    itimerspec armed{};
    timerfd_gettime(pacing_timer_, &armed);
    const auto now = std::chrono::steady_clock::now();
    const auto wanted = ready_at - now;
    const bool is_armed = armed.it_value.tv_sec != 0 || armed.it_value.tv_nsec != 0;
    if (is_armed &&
        std::chrono::seconds(armed.it_value.tv_sec) + std::chrono::nanoseconds(armed.it_value.tv_nsec) <= wanted)
        return;
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(ready_at.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(since_epoch / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(since_epoch % 1000000000);
    timerfd_settime(pacing_timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

gboolean UsbfsDevice::on_pacing_timer(gint fd, GIOCondition, gpointer data)
{
    uint64_t expirations;
    (void)!read(fd, &expirations, sizeof expirations);
    const std::shared_ptr<UsbfsDevice> device = static_cast<std::weak_ptr<UsbfsDevice> *>(data)->lock();
    if (!device) return G_SOURCE_REMOVE;
    std::lock_guard lock(device->mutex_);
    device->complete_paced_urbs();
    return G_SOURCE_CONTINUE;
}

// With the mutex held, on the worker: completes the paced URBs whose time
// has come, answers the reaps waiting for them and re-arms the timer.
void UsbfsDevice::complete_paced_urbs()
{
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto &[umockdev_client, client] : clients_) {
        for (Urb &urb : client.urbs)
            if (!complete_if_due(urb, now) && urb.paced) next = std::min(next, urb.ready_at);
    }
    answer_waiting_reaps();
    if (next != std::chrono::steady_clock::time_point::max()) schedule_completion(next);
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

bool UsbfsDevice::arm_fault(uint8_t endpoint, simcard::TransferFault fault, int count)
{
    std::lock_guard lock(mutex_);
    if (endpoint != 0 && !has_endpoint(endpoint)) return false;
    faults_.arm(endpoint, fault, count);
    return true;
}

uint64_t UsbfsDevice::stream_position() const { return card_ ? card_->stream_position() : 0; }

}  // namespace usbfs_host
