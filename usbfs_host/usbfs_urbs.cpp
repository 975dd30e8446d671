// SPDX-License-Identifier: MIT
// The emulated device's URBs: submitted, moved at the card's pace, reaped and discarded, and
// finished when the device is unplugged.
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
#include <cstring>

#include "client_memory.h"

namespace korvane::usbfs_host {
namespace {

unsigned long pointer_argument(UMockdevIoctlData* arg)
{
    unsigned long value = 0;
    std::memcpy(&value, arg->data, std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
    return value;
}

constexpr size_t kSetupLength = 8;

simulated_card::SetupPacket setup_from_bytes(const uint8_t* bytes)
{
    return simulated_card::SetupPacket{bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
        static_cast<uint16_t>(bytes[4] | bytes[5] << 8), static_cast<uint16_t>(bytes[6] | bytes[7] << 8)};
}

constexpr auto kTurnaround = std::chrono::milliseconds(4);

// What a URB costs of usbfs's memory besides its buffer: the kernel's own
// records of it.
constexpr uint64_t kUrbRecord = 512;

}  // namespace

// Ends a URB that moved nothing, with `status`.
void UsbfsDevice::finish(Urb& urb, int status)
{
    urb.complete = true;
    urb.paced = false;
    urb.status = status;
    urb.actual_length = 0;
}

// Completes a paced URB whose time has come; whether it did.
bool UsbfsDevice::complete_if_due(Urb& urb, std::chrono::steady_clock::time_point now)
{
    if (!urb.paced || urb.ready_at > now) return false;
    urb.paced = false;
    urb.complete = true;
    return true;
}

bool UsbfsDevice::has_endpoint(uint8_t endpoint) const { return descriptors_.has_endpoint(endpoint); }

bool UsbfsDevice::is_interrupt_endpoint(uint8_t endpoint) const
{
    for (const simulated_card::UsbInterface& interface : descriptors_.interfaces())
        for (const simulated_card::UsbEndpoint& e : interface.endpoints)
            if (e.address == endpoint) return (e.attributes & 0x03) == 0x03;
    return false;
}

UsbfsDevice::Reply UsbfsDevice::submit(UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg,
    std::chrono::steady_clock::time_point asked_at)
{
    ClientMemory memory(arg, 0, sizeof(usbdevfs_urb));
    if (!memory) return {-1, EFAULT};
    usbdevfs_urb* urb = memory.as<usbdevfs_urb>();
    // The control pipe takes control URBs only, and no other pipe takes them.
    if (is_control_pipe(urb->endpoint) || urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (!is_control_pipe(urb->endpoint) && !has_endpoint(urb->endpoint)) return {-1, ENOENT};
        if (!is_control_pipe(urb->endpoint) || urb->type != USBDEVFS_URB_TYPE_CONTROL) return {-1, EINVAL};
        return submit_control(umockdev_client, client, arg);
    }
    if (!configured()) return {-1, ESRCH};
    if (!has_endpoint(urb->endpoint)) return {-1, ENOENT};
    // usbfs sends a bulk URB to an interrupt endpoint as an interrupt
    // transfer, but refuses an interrupt URB on a bulk endpoint.
    if (urb->type != USBDEVFS_URB_TYPE_BULK &&
        !(urb->type == USBDEVFS_URB_TYPE_INTERRUPT && is_interrupt_endpoint(urb->endpoint)))
        return {-1, EINVAL};
    if (urb->buffer_length < 0) return {-1, EINVAL};
    const uint64_t cost = kUrbRecord + static_cast<uint64_t>(urb->buffer_length);
    if (memory_ && !memory_->charge(cost)) return {-1, ENOMEM};

    Urb pending{memory.get()->client_addr, true, 0, 0};
    pending.charged = memory_ ? cost : 0;
    pending.fetched = Fetched(memory.get());
    const simulated_card::TransferFault fault = faults_.take(urb->endpoint);
    const size_t length = fault.moved(static_cast<size_t>(urb->buffer_length));

    if (fault.kind == simulated_card::FaultKind::Timeout || !card_) {
        pending.complete = false;  // nothing ever arrives: the keyboard has no key presses
    } else if (fault.kind == simulated_card::FaultKind::Stall || usb_state_.halted(urb->endpoint)) {
        pending.status = -EPIPE;
    } else if (length > 0) {
        // The data moves now, as a DMA into the buffer would; the client
        // sees it once it reaps the URB.
        ClientMemory buffer(memory.get(), offsetof(usbdevfs_urb, buffer), length);
        if (!buffer) {
            if (memory_) memory_->release(cost);
            return {-1, EFAULT};
        }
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
        const int moved = simulated_card::transfer_with_fault(fault, in, buffer.bytes(), length, [&] {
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
    UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg)
{
    ClientMemory memory(arg, 0, sizeof(usbdevfs_urb));
    if (!memory) return {-1, EFAULT};
    const usbdevfs_urb* urb = memory.as<usbdevfs_urb>();
    if (urb->buffer_length < static_cast<int>(kSetupLength)) return {-1, EINVAL};
    // The setup packet and the data stage it asks for, as the kernel reads
    // them: the rest of a longer buffer is never read. Most URBs name just
    // that much and are fetched in one go; a longer one has its setup packet
    // read first.
    size_t fetched = static_cast<size_t>(urb->buffer_length);
    if (fetched > kSetupLength + kMostControlData) {
        ClientMemory setup_only(memory.get(), offsetof(usbdevfs_urb, buffer), kSetupLength);
        if (!setup_only) return {-1, EFAULT};
        fetched = std::min(fetched, kSetupLength + setup_from_bytes(setup_only.bytes()).length);
        // Forgets the block just read, so that the buffer can be read again at its new length.
        if (!umockdev_ioctl_data_reload(memory.get(), nullptr)) return {-1, EFAULT};
    }
    const uint64_t cost = kUrbRecord + fetched;
    if (memory_ && !memory_->charge(cost)) return {-1, ENOMEM};
    ClientMemory buffer(memory.get(), offsetof(usbdevfs_urb, buffer), fetched);
    if (!buffer) {
        if (memory_) memory_->release(cost);
        return {-1, EFAULT};
    }
    const simulated_card::SetupPacket setup = setup_from_bytes(buffer.bytes());
    const auto refuse = [&](int error) {
        if (memory_) memory_->release(cost);
        return Reply{-1, error};
    };
    if (kSetupLength + setup.length > fetched) return refuse(EINVAL);

    const ControlOutcome outcome = control_transfer(umockdev_client, setup, buffer.bytes() + kSetupLength);
    if (outcome.ioctl_error) return refuse(outcome.ioctl_error);
    Urb pending{memory.get()->client_addr, !outcome.hangs, 0, 0};
    pending.control = true;
    pending.charged = memory_ ? cost : 0;
    pending.fetched = Fetched(memory.get());
    if (outcome.result < 0)
        pending.status = outcome.result;
    else
        pending.actual_length = outcome.result;
    client.urbs.push_back(std::move(pending));
    return {0, 0};
}

UsbfsDevice::Reply UsbfsDevice::reap(
    UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg, bool wait)
{
    // A paced URB whose time has come is done, whether or not its timer has fired.
    const auto now = std::chrono::steady_clock::now();
    for (Urb& urb : client.urbs) complete_if_due(urb, now);
    auto done = std::find_if(client.urbs.begin(), client.urbs.end(), [](const Urb& u) { return u.complete; });
    if (done == client.urbs.end()) {
        if (unplugged_) return {-1, ENODEV};  // every URB is reaped: the device is gone
        // A URB the paced bus is still moving is as good as done: even a
        // reap that would not wait waits for it, as a submit that slept
        // did before, rather than have libusb poll for it without pause.
        const bool moving = std::any_of(client.urbs.begin(), client.urbs.end(), [](const Urb& u) { return u.paced; });
        if (!wait && !moving) return {-1, EAGAIN};
        // Like the kernel, a blocking reap with nothing finished waits; an
        // unplug releases it. umockdev drops a client whose request is left
        // open unless the handler holds it.
        client.waiting_reap = static_cast<UMockdevIoctlClient*>(g_object_ref(umockdev_client));
        return {0, 0, true};
    }
    // The argument points at the client's `void *`; it receives the URB's
    // address, and the URB its status and length.
    ClientMemory slot(arg, 0, sizeof(void*));
    if (!slot) return {-1, EFAULT};
    if (UMockdevIoctlData* fetched = done->fetched.get()) {
        // The block the submit fetched points the client's pointer at the URB.
        auto* urb = reinterpret_cast<usbdevfs_urb*>(fetched->data);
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
    if (memory_) memory_->release(done->charged);
    client.urbs.erase(done);
    return {0, 0};
}

UsbfsDevice::Reply UsbfsDevice::discard(Client& client, UMockdevIoctlData* arg)
{
    const unsigned long address = pointer_argument(arg);
    for (Urb& urb : client.urbs) {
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
    for (auto& [umockdev_client, client] : clients_) {
        for (Urb& urb : client.urbs) {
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
            [](gpointer data) { delete static_cast<std::shared_ptr<UsbfsDevice>*>(data); });
    }
}

gboolean UsbfsDevice::complete_waiting_reaps(gpointer data)
{
    UsbfsDevice& device = **static_cast<std::shared_ptr<UsbfsDevice>*>(data);
    std::lock_guard lock(device.mutex_);
    device.answer_waiting_reaps();
    device.finish_pending_controls(ESHUTDOWN);
    return G_SOURCE_REMOVE;
}

// With the mutex held, on the worker: each waiting reap that now has a
// completed URB (or, unplugged, an answer) gets it.
void UsbfsDevice::answer_waiting_reaps()
{
    for (auto& [umockdev_client, client] : clients_) {
        UMockdevIoctlClient* waiting = client.waiting_reap;
        if (!waiting) continue;
        const bool done = std::any_of(client.urbs.begin(), client.urbs.end(), [](const Urb& u) { return u.complete; });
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
            [](gpointer data) { delete static_cast<std::weak_ptr<UsbfsDevice>*>(data); });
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
    const std::shared_ptr<UsbfsDevice> device = static_cast<std::weak_ptr<UsbfsDevice>*>(data)->lock();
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
    for (auto& [umockdev_client, client] : clients_) {
        for (Urb& urb : client.urbs)
            if (!complete_if_due(urb, now) && urb.paced) next = std::min(next, urb.ready_at);
    }
    answer_waiting_reaps();
    if (next != std::chrono::steady_clock::time_point::max()) schedule_completion(next);
}

void UsbfsDevice::release_memory(const Client& client)
{
    if (!memory_) return;
    for (const Urb& urb : client.urbs) memory_->release(urb.charged);
}

}  // namespace korvane::usbfs_host
