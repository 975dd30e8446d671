// SPDX-License-Identifier: MIT
// Endpoint 0 of the GadgetCard: GadgetFS's events, and the control requests answered from the
// card's standard requests and card model, under the control channel's faults.
#include "gadget_card.h"

#include <endian.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvane::usb_gadget {
namespace {

using simulated_card::FaultKind;
using simulated_card::TransferFault;
using Lock = std::unique_lock<std::mutex>;

bool is_set_configuration(const simulated_card::SetupPacket& setup)
{
    return setup.request_type == 0 && setup.request == simulated_card::kSetConfiguration;
}

}  // namespace

void GadgetCard::ep0_loop()
{
    usb_gadgetfs_event events[5];
    while (!ep0_stop_) {
        const ssize_t got = read(device_fd_, events, sizeof events);
        if (got < 0) {
            // EIDRM: the host gave up on the request being answered; its next one follows.
            if (errno != EINTR && errno != EIDRM) std::this_thread::sleep_for(kIdleRetry);
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            const usb_gadgetfs_event& event = events[i];
            if (event.type == GADGETFS_DISCONNECT) {
                configure(0);
            } else if (event.type == GADGETFS_SETUP && std::exchange(stale_setup_, false)) {
                finish_stale(event.u.setup);
            } else if (event.type == GADGETFS_SETUP) {
                const usb_ctrlrequest& ctrl = event.u.setup;
                handle_setup({ctrl.bRequestType, ctrl.bRequest, le16toh(ctrl.wValue), le16toh(ctrl.wIndex),
                    le16toh(ctrl.wLength)});
            }
        }
    }
    Lock lock(mutex_);
    ep0_running_ = false;
}

void GadgetCard::handle_setup(const simulated_card::SetupPacket& setup)
{
    const bool in = setup.request_type & 0x80;
    if (is_set_configuration(setup)) {
        // GadgetFS has checked the value; it lets no program stall this request. Refused, the
        // request goes unanswered and the host's times out, as it does with a card that will not
        // configure.
        bool refuse;
        {
            Lock lock(mutex_);
            refuse = refuse_configuration_;
        }
        if (refuse) {
            leave_unanswered(setup, kSetConfigurationSilence);
            return;
        }
        configure(static_cast<uint8_t>(setup.value));
        acknowledge();  // the status stage, once the endpoints are ready
        return;
    }
    TransferFault fault;
    {
        Lock lock(mutex_);
        fault = faults_.take(0);
    }
    uint8_t* data = ep0_buffer_.data();
    simulated_card::SetupPacket asked = setup;
    const bool data_out = !in && setup.length > 0;
    if (data_out) {
        // GadgetFS has taken an OUT data stage, and the host its status, before the program sees
        // the request: it can be neither stalled nor left unanswered, so such a fault waits for
        // the next request.
        const ssize_t got = read(device_fd_, data, setup.length);
        if (got < 0) return;
        asked.length = static_cast<uint16_t>(got);
        if (fault.kind == FaultKind::Stall || fault.kind == FaultKind::Timeout) {
            Lock lock(mutex_);
            faults_.arm(0, fault);
            fault = {};
        }
    }
    int result;
    {
        Lock lock(mutex_);
        result = simulated_card::control_with_fault(
            fault, asked, data, [&](const simulated_card::SetupPacket& request, uint8_t* bytes) {
                return simulated_card::device_control(descriptors_, state_, card_.get(), request, bytes);
            });
        // SET_INTERFACE resets the interface's endpoints, CLEAR_FEATURE one: the endpoints' own
        // threads clear their halts (an ioctl would wait for their transfers).
        const bool standard_out = (setup.request_type & 0xE0) == 0 && !in && result == 0;
        if (standard_out && setup.request == simulated_card::kSetInterface)
            for (Endpoint& endpoint : endpoints_) endpoint.clear_halt = true;
        if (standard_out && setup.request == simulated_card::kClearFeature)
            if (Endpoint* endpoint = endpoint_at(static_cast<uint8_t>(setup.index))) endpoint->clear_halt = true;
        if (standard_out && setup.request == simulated_card::kSetFeature)
            faults_.arm(static_cast<uint8_t>(setup.index), {FaultKind::Stall});
        for (Endpoint& endpoint : endpoints_)
            if (endpoint.clear_halt) interrupt(endpoint);
    }
    changed_.notify_all();
    if (result == simulated_card::kNoAnswer) {
        leave_unanswered(setup, kSilence);
        return;
    }
    if (result < 0 && !data_out)
        stall_ep0(in);
    else if (in)
        end_request([&] { return write(device_fd_, data, static_cast<size_t>(result)); });
    else if (!data_out)
        acknowledge();
}

// A "wrong direction" call stalls endpoint 0: a read for an IN request, a write for an OUT one.
void GadgetCard::stall_ep0(bool in)
{
    uint8_t byte = 0;
    end_request([&] { return in ? read(device_fd_, &byte, 0) : write(device_fd_, &byte, 0); });
}

void GadgetCard::acknowledge()
{
    end_request([&] { return read(device_fd_, nullptr, 0); });
}

// Ends the pending request with `call` (a stall, an acknowledgement or the data stage). Should the
// host have sent another request meanwhile (EIDRM: it gave up on this one), GadgetFS has made that
// one pending: it is ended unseen (a stall if IN, an acknowledgement if OUT) and its event, read
// next, is stale.
template <typename Call>
void GadgetCard::end_request(Call call)
{
    if (call() >= 0 || errno != EIDRM) return;
    while (read(device_fd_, nullptr, 0) < 0 && errno == EIDRM) {}
    stale_setup_ = true;
}

// GadgetFS gives the next event only once the request is answered, and reading for it answers
// with a stall. So the request gets no answer for `silence`, longer than the host's timeout, and
// then a stall (SET_CONFIGURATION, which cannot be stalled, a late acknowledgement) for a host
// that has given up. Should the host send a request meanwhile (its timeout was shorter), GadgetFS
// has made that one the pending request: it is ended (a stall if IN, an acknowledgement if OUT),
// and its event, read next, is stale.
void GadgetCard::leave_unanswered(const simulated_card::SetupPacket& setup, std::chrono::milliseconds silence)
{
    pollfd next{device_fd_, 0, 0};  // POLLHUP: another request came
    const int ready = poll(&next, 1, static_cast<int>(silence.count()));
    if (ready < 0) return;  // interrupted: the card is being unplugged, which ends the request
    if (ready > 0 && (next.revents & POLLHUP)) {
        // The newer request: ended unseen.
        while (read(device_fd_, nullptr, 0) < 0 && errno == EIDRM) {}
        stale_setup_ = true;
    } else if (is_set_configuration(setup)) {
        acknowledge();
    } else {
        stall_ep0(setup.request_type & 0x80);
    }
}

// A request ended unseen: its event puts GadgetFS back into the request, and a read ends it again
// (for an IN request a stall, for an OUT one an acknowledgement, as before). An OUT request still
// acts on the card, a SET_CONFIGURATION on the endpoints: the host has had its acknowledgement.
void GadgetCard::finish_stale(const usb_ctrlrequest& ctrl)
{
    const simulated_card::SetupPacket setup{
        ctrl.bRequestType, ctrl.bRequest, le16toh(ctrl.wValue), le16toh(ctrl.wIndex), le16toh(ctrl.wLength)};
    // The call first: a request the host sends while the endpoints restart finds none pending.
    acknowledge();
    if (is_set_configuration(setup)) {
        configure(static_cast<uint8_t>(setup.value));
    } else if (!(setup.request_type & 0x80) && setup.length == 0) {
        Lock lock(mutex_);
        simulated_card::device_control(descriptors_, state_, card_.get(), setup, nullptr);
    }
}

}  // namespace korvane::usb_gadget
