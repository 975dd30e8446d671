// SPDX-License-Identifier: MIT
// Control transfers as a simulated device answers them: the standard
// requests every USB device knows (chapter 9 of USB 2.0), from its
// descriptors and a little state, and vendor requests from the card. Both
// transports hand their control transfers here, so they answer alike.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>

#include "transfer_faults.h"
#include "usb_identity.h"

namespace korvane::simulated_card {

class CardModel;

// The setup packet of a control transfer, in host byte order.
struct SetupPacket {
    uint8_t request_type;  // bmRequestType
    uint8_t request;       // bRequest
    uint16_t value;        // wValue
    uint16_t index;        // wIndex
    uint16_t length;       // wLength
};

// What the standard requests read and change. Not locked: the transport
// keeps it under its own lock.
class UsbDeviceState {
public:
    // The kernel configures a device when it arrives, so a device starts in
    // its configuration (1); 0 is the address state.
    uint8_t configuration = 1;

    bool halted(uint8_t endpoint) const { return (halted_ >> endpoint_slot(endpoint)) & 1u; }
    void set_halted(uint8_t endpoint, bool on);
    void clear_halts() { halted_ = 0; }

private:
    uint32_t halted_ = 0;  // a bit per endpoint_slot
};

// One control transfer: `data` holds setup.length bytes (the data stage of
// either direction). Returns the bytes the data stage moved or -EPIPE for a
// stall. GET_STATUS, CLEAR_FEATURE and SET_FEATURE (ENDPOINT_HALT only),
// GET_DESCRIPTOR (device, configuration, string, device qualifier and other
// speed configuration, cut to the length asked), GET_CONFIGURATION,
// SET_CONFIGURATION, GET_INTERFACE and SET_INTERFACE (alternate setting 0)
// are answered; any other standard request stalls, and so does a request
// in the wrong direction, to the wrong recipient or out of range. Vendor
// requests go to `card` (null: the device has no card and stalls them);
// class and reserved requests stall.
int device_control(const UsbDescriptorSet& descriptors, UsbDeviceState& state, CardModel* card,
    const SetupPacket& setup, uint8_t* data);

// A control transfer under the fault armed on the control pipe, as every transport shows it:
// `answer(asked, data)` answers the request as the device does (device_control, say), and the
// fault bends the outcome. A timeout fault leaves the transfer unanswered (kNoAnswer), a stall
// fault stalls it (-EPIPE), a short one cuts an IN data stage to its length, a corrupt one inverts
// the last byte of the data stage (what the host reads, or what the device gets).
inline constexpr int kNoAnswer = INT_MIN;
template <typename Answer>
int control_with_fault(const TransferFault& fault, const SetupPacket& setup, uint8_t* data, Answer answer)
{
    if (fault.kind == FaultKind::Timeout) return kNoAnswer;
    if (fault.kind == FaultKind::Stall) return -EPIPE;
    const bool in = setup.request_type & 0x80;
    SetupPacket asked = setup;
    // The device sends less than it would: the data stage ends early.
    if (fault.kind == FaultKind::Short && in) asked.length = static_cast<uint16_t>(fault.moved(setup.length));
    return transfer_with_fault(fault, in, data, asked.length, [&] { return answer(asked, data); });
}

// bmRequestType's recipient field (host to device, standard, as it stands).
inline constexpr uint8_t kRecipientMask = 0x1F;
inline constexpr uint8_t kRecipientDevice = 0;
inline constexpr uint8_t kRecipientInterface = 1;
inline constexpr uint8_t kRecipientEndpoint = 2;

// Standard request codes and the one feature that is answered.
inline constexpr uint8_t kGetStatus = 0x00;
inline constexpr uint8_t kClearFeature = 0x01;
inline constexpr uint8_t kSetFeature = 0x03;
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kGetConfiguration = 0x08;
inline constexpr uint8_t kSetConfiguration = 0x09;
inline constexpr uint8_t kGetInterface = 0x0A;
inline constexpr uint8_t kSetInterface = 0x0B;
inline constexpr uint16_t kEndpointHalt = 0;

}  // namespace korvane::simulated_card
