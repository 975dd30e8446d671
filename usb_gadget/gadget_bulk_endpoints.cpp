// SPDX-License-Identifier: MIT
// The GadgetCard's bulk endpoints: a thread each while the card is configured, moving the card's
// bytes through the endpoint files under the control channel's faults.
#include "gadget_card.h"

#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gadget_descriptors.h"
#include "korvane_wire.h"

namespace korvane::usb_gadget {
namespace {

using simulated_card::FaultKind;
using simulated_card::TransferFault;
using Lock = std::unique_lock<std::mutex>;

}  // namespace

void GadgetCard::configure(uint8_t value)
{
    stop_endpoints();
    {
        Lock lock(mutex_);
        state_.configuration = value;
        state_.clear_halts();
    }
    if (value != 0) start_endpoints();
    {
        Lock lock(mutex_);
        configured_ = value != 0;
    }
    changed_.notify_all();
}

void GadgetCard::start_endpoints()
{
    for (Endpoint& endpoint : endpoints_) {
        endpoint.fd = open(endpoint.file.c_str(), O_RDWR | O_CLOEXEC);
        const std::vector<uint8_t> bytes = endpoint_file_bytes(descriptors_, endpoint.address);
        if (endpoint.fd < 0 || write(endpoint.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "korvane-gadget: cannot configure endpoint 0x%02x on %s: %s\n", endpoint.address,
                endpoint.file.c_str(), std::strerror(errno));
            if (endpoint.fd >= 0) close(endpoint.fd);
            endpoint.fd = -1;
            continue;
        }
        Lock lock(mutex_);
        endpoint.stop = false;
        endpoint.poked = false;
        endpoint.clear_halt = false;
        endpoint.running = true;
        endpoint.thread = std::thread([this, &endpoint] {
            if (endpoint.address & 0x80)
                in_loop(endpoint);
            else
                out_loop(endpoint);
            Lock lock(mutex_);
            endpoint.running = false;
        });
    }
}

void GadgetCard::stop_endpoints()
{
    for (Endpoint& endpoint : endpoints_) {
        if (!endpoint.thread.joinable()) continue;
        {
            Lock lock(mutex_);
            endpoint.stop = true;
        }
        changed_.notify_all();
        for (;;) {
            {
                Lock lock(mutex_);
                if (!endpoint.running) break;
                pthread_kill(endpoint.thread.native_handle(), kInterruptSignal);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        endpoint.thread.join();
        // Closing the file disables the endpoint; the next configuration opens it afresh.
        close(endpoint.fd);
        endpoint.fd = -1;
    }
}

void GadgetCard::interrupt(Endpoint& endpoint)
{
    endpoint.poked = true;
    if (endpoint.running) pthread_kill(endpoint.thread.native_handle(), kInterruptSignal);
}

bool GadgetCard::wait_stop(Endpoint& endpoint, std::chrono::milliseconds limit)
{
    Lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return endpoint.stop; });
}

GadgetCard::Endpoint* GadgetCard::endpoint_at(uint8_t address)
{
    for (Endpoint& endpoint : endpoints_)
        if (endpoint.address == address) return &endpoint;
    return nullptr;
}

// 0x83 streams the card's samples; 0x82 sends the card's answer to each message. A transfer
// interrupted before the host took it keeps its bytes for the next one, so the stream stays
// whole: 0x83's bytes live in stream_buffer_ across configurations, and position counts them out.
void GadgetCard::in_loop(Endpoint& endpoint)
{
    const bool stream = endpoint.address == KORVANE_ENDPOINT_DATA;
    uint8_t reply[KORVANE_FRAME_SIZE];
    size_t reply_have = 0;
    uint8_t* const buffer = stream ? stream_buffer_ : reply;
    size_t& have = stream ? stream_carry_ : reply_have;  // under mutex_
    const size_t capacity = stream ? KORVANE_BLOCK_SIZE : KORVANE_FRAME_SIZE;
    TransferFault unseen;  // see keep_unseen
    for (;;) {
        TransferFault fault;
        bool clear_halt;
        size_t want;
        {
            Lock lock(mutex_);
            // 0x82 waits for a message; a stall or a silence acts at once, message or not.
            changed_.wait(lock, [&] {
                const FaultKind next = faults_.next(endpoint.address).kind;
                return endpoint.stop || stream || have > 0 || reply_pending_ || next == FaultKind::Stall ||
                       next == FaultKind::Timeout || endpoint.clear_halt;
            });
            if (endpoint.stop) break;
            endpoint.poked = false;
            clear_halt = std::exchange(endpoint.clear_halt, false);
            fault = faults_.take(endpoint.address);
            if (fault.kind != FaultKind::None) unseen = fault;
            want = fault.moved(capacity);
            if (!stream && have == 0 && fault.kind != FaultKind::Stall && fault.kind != FaultKind::Timeout) {
                const int got = card_->bulk_in(endpoint.address, buffer, want);
                reply_pending_ = false;
                if (got <= 0) continue;
                have = static_cast<size_t>(got);
            }
        }
        const Step step = before_transfer(endpoint, clear_halt, fault, unseen);
        if (step == Step::Stop) break;
        if (step == Step::Next) continue;
        size_t ready;
        {
            Lock lock(mutex_);
            ready = have;
        }
        if (stream && ready < want) {
            const int got = card_->bulk_in(endpoint.address, buffer + ready, want - ready);  // paced
            if (got > 0) ready += static_cast<size_t>(got);
            Lock lock(mutex_);
            have = ready;
        }
        {
            // A fault armed, or (0x82) a message come, since this turn began withdraws the transfer
            // as the signal does: the signal reaches a write only once it has started, and the
            // paced read above leaves a long window before it.
            Lock lock(mutex_);
            if (endpoint.poked) {
                if (!stream && reply_pending_) have = 0;
                if (endpoint.stop) break;
                continue;
            }
        }
        const size_t send = std::min(ready, want);
        if (send == 0 && fault.kind != FaultKind::Short) continue;
        const bool corrupt = fault.kind == FaultKind::Corrupt && send > 0;
        if (corrupt) buffer[send - 1] ^= 0xFF;
        const ssize_t wrote = write(endpoint.fd, buffer, send);
        if (corrupt) buffer[send - 1] ^= 0xFF;
        if (wrote >= 0) {
            unseen = {};  // the host has taken a transfer: it met the halt, or took this one
            Lock lock(mutex_);
            std::memmove(buffer, buffer + wrote, have - static_cast<size_t>(wrote));
            have -= static_cast<size_t>(wrote);
        } else if (errno == EINTR) {
            // Withdrawn before the host took it. A newer message replaces an answer not yet taken.
            Lock lock(mutex_);
            if (!stream && reply_pending_) have = 0;
            if (endpoint.stop) break;
        } else if (wait_stop(endpoint, kIdleRetry)) {
            break;
        }
    }
    keep_unseen(endpoint, unseen);
}

// What both loops do outside the lock before a transfer: clear the halt the host reset, then act
// on a stall or a timeout fault instead of the transfer. A "wrong direction" call halts the
// endpoint (a read on IN, a write on OUT) until the host clears the halt; a silence leaves the
// host's transfer untaken (on OUT, no read waits) until it ends.
GadgetCard::Step GadgetCard::before_transfer(
    Endpoint& endpoint, bool clear_halt, const TransferFault& fault, TransferFault& unseen)
{
    if (clear_halt) ioctl(endpoint.fd, GADGETFS_CLEAR_HALT);
    if (fault.kind == FaultKind::Stall) {
        uint8_t none = 0;
        (void)!(endpoint.address & 0x80 ? read(endpoint.fd, &none, 0) : write(endpoint.fd, &none, 0));
        return Step::Next;
    }
    if (fault.kind == FaultKind::Timeout) {
        if (wait_stop(endpoint, kSilence)) return Step::Stop;
        unseen = {};
        return Step::Next;
    }
    return Step::Transfer;
}

// A fault taken but not yet seen by the host (a halt the host has not met, a silence not over, a
// transfer withdrawn) goes back to the table when the endpoint stops: a host that opens the card
// sets its configuration again, which restarts the endpoints, and the fault is still for its next
// transfer.
void GadgetCard::keep_unseen(Endpoint& endpoint, const TransferFault& unseen)
{
    Lock lock(mutex_);
    if (unseen.kind != FaultKind::None) faults_.give_back(endpoint.address, unseen);
}

// 0x02 takes the host's messages to the card, and tells 0x82 that an answer is there.
void GadgetCard::out_loop(Endpoint& endpoint)
{
    uint8_t buffer[KORVANE_BLOCK_SIZE];
    TransferFault unseen;  // see keep_unseen
    for (;;) {
        TransferFault fault;
        bool clear_halt;
        {
            Lock lock(mutex_);
            if (endpoint.stop) break;
            endpoint.poked = false;
            clear_halt = std::exchange(endpoint.clear_halt, false);
            fault = faults_.take(endpoint.address);
            if (fault.kind != FaultKind::None) unseen = fault;
        }
        const Step step = before_transfer(endpoint, clear_halt, fault, unseen);
        if (step == Step::Stop) break;
        if (step == Step::Next) continue;
        const ssize_t got = read(endpoint.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno != EINTR && wait_stop(endpoint, kIdleRetry)) break;
            continue;
        }
        unseen = {};  // the host's write came: it met the halt, or this is it
        // USB lets no device shorten an OUT transfer: under a short fault the host's write
        // completes whole and the card keeps only the first bytes.
        const size_t keep = fault.moved(static_cast<size_t>(got));
        {
            Lock lock(mutex_);
            simulated_card::transfer_with_fault(
                fault, false, buffer, keep, [&] { return card_->bulk_out(endpoint.address, buffer, keep); });
            if (keep > 0) {
                reply_pending_ = true;
                interrupt(*endpoint_at(KORVANE_ENDPOINT_REPLY));
            }
        }
        changed_.notify_all();
    }
    keep_unseen(endpoint, unseen);
}

}  // namespace korvane::usb_gadget
