// SPDX-License-Identifier: MIT
// Fault injection of a simulated device: faults armed on its endpoints and
// taken by the transfers that come next. Both transports keep their faults
// here; each turns a fault into its own terms (an error code returned at
// once, or a URB that completes so).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "usb_identity.h"

namespace korvane::simulated_card {

enum class FaultKind : uint8_t {
    None,
    Error,      // the transfer fails with an I/O error
    Timeout,    // the transfer is never answered
    Stall,      // the endpoint stalls: no bytes, -EPIPE
    Short,      // the transfer moves only `length` bytes
    Overcount,  // it moves what it would, but `length` bytes are reported moved
    Corrupt,    // it moves every byte, the last one moved with its bits inverted
};

struct TransferFault {
    FaultKind kind = FaultKind::None;
    uint32_t length = 0;  // Short and Overcount

    // The bytes a transfer of `length` moves under this fault.
    size_t moved(size_t length) const
    {
        return kind == FaultKind::Short ? std::min<size_t>(length, this->length) : length;
    }
};

// A fault per endpoint_slot: per endpoint number and direction, the control
// pipe one both ways. Not locked: the transport keeps it under its own lock.
class TransferFaults {
public:
    // After `after` transfers on `endpoint` that go through unharmed, the
    // next `count` get `fault` (count -1: every one until cleared). Replaces
    // what was armed there; count 0 or a fault of kind None clears it.
    void arm(uint8_t endpoint, TransferFault fault, int count = 1, int after = 0);
    // The fault the next transfer on `endpoint` gets (kind None: none), as
    // that transfer takes it. Inline: every transfer asks.
    TransferFault take(uint8_t endpoint)
    {
        Armed& armed = armed_[endpoint_slot(endpoint)];
        if (armed.count == 0) return {};
        if (armed.after > 0) {
            --armed.after;
            return {};
        }
        if (armed.count > 0) --armed.count;
        return armed.fault;
    }

    // The fault the next transfer on `endpoint` would get, without taking it: for a transport
    // whose endpoint acts before any transfer asks (a gadget halts its endpoint at once).
    TransferFault next(uint8_t endpoint) const
    {
        const Armed& armed = armed_[endpoint_slot(endpoint)];
        return armed.count == 0 || armed.after > 0 ? TransferFault{} : armed.fault;
    }

    // Puts back a fault that `take` gave but whose transfer never reached the host (a gadget
    // that withdrew it): it is again the next one, ahead of what is still armed there.
    void give_back(uint8_t endpoint, TransferFault fault)
    {
        Armed& armed = armed_[endpoint_slot(endpoint)];
        if (armed.count == 0)
            armed = Armed{fault, 0, 1};
        else if (armed.count > 0 && armed.fault.kind == fault.kind && armed.fault.length == fault.length)
            ++armed.count;
    }

private:
    struct Armed {
        TransferFault fault;
        int after = 0;
        int count = 0;  // transfers left, -1 for ever
    };
    Armed armed_[32];
};

// Runs `transfer`, which moves up to `length` bytes at `bytes` and returns
// the count moved or a negative errno. Under a Corrupt fault the last byte
// the device gets (out) or the caller gets (in) has its bits inverted; an out
// buffer is left as the caller wrote it.
template <typename Transfer>
int transfer_with_fault(const TransferFault& fault, bool in, uint8_t* bytes, size_t length, Transfer transfer)
{
    if (fault.kind != FaultKind::Corrupt) return transfer();
    const auto invert_last = [bytes](size_t n) {
        if (n > 0) bytes[n - 1] ^= 0xFF;
    };
    if (!in) invert_last(length);
    const int moved = transfer();
    if (!in)
        invert_last(length);
    else if (moved > 0)
        invert_last(static_cast<size_t>(moved));
    return moved;
}

}  // namespace korvane::simulated_card
