// SPDX-License-Identifier: MIT
// The standard requests a simulated device answers from its descriptors and state, and its vendor
// requests handed to the card.
#include "standard_requests.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "card_model.h"

namespace korvane::simulated_card {
namespace {

// Answers control transfers for a simulated USB device. device_control sorts each request by the
// type bits of its request type: standard ones go to standard_request, vendor ones to the card's
// control_in or control_out, and the rest stall. standard_request reads the descriptors and the
// caller's UsbDeviceState, whose configuration and halt bits carry over from one request to the
// next. IN answers pass through reply, which cuts them to the length the host asked for.
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60, kTypeStandard = 0x00, kTypeVendor = 0x40;
constexpr uint8_t kSelfPowered = 0x40;  // in the configuration's bmAttributes

int reply(const SetupPacket& setup, uint8_t* data, const uint8_t* bytes, size_t length)
{
    const size_t n = std::min<size_t>(length, setup.length);
    if (n) std::memcpy(data, bytes, n);
    return static_cast<int>(n);
}

int standard_request(
    const UsbDescriptorSet& descriptors, UsbDeviceState& state, const SetupPacket& setup, uint8_t* data)
{
    const bool in = setup.request_type & kDirectionIn;
    const uint8_t recipient = setup.request_type & kRecipientMask;
    const bool configured = state.configuration != 0;
    const bool interface_exists = configured && setup.index < descriptors.configuration()[4];
    // Endpoint 0 is there in every state; the others only once configured.
    const uint8_t endpoint = static_cast<uint8_t>(setup.index & 0xFF);
    const bool control_pipe = (endpoint & 0x7F) == 0;
    const bool endpoint_exists =
        (setup.index >> 8) == 0 && (control_pipe || (configured && descriptors.has_endpoint(endpoint)));

    switch (setup.request) {
    case kGetStatus: {
        if (!in) break;
        uint8_t status[2] = {0, 0};
        if (recipient == kRecipientDevice) {
            status[0] = (descriptors.configuration()[7] & kSelfPowered) ? 1 : 0;  // remote wake-up: never enabled
        } else if (recipient == kRecipientInterface) {
            if (!interface_exists) break;
        } else if (recipient == kRecipientEndpoint) {
            if (!endpoint_exists) break;
            status[0] = state.halted(endpoint) ? 1 : 0;
        } else {
            break;
        }
        return reply(setup, data, status, sizeof status);
    }
    case kClearFeature:
    case kSetFeature:
        // Only ENDPOINT_HALT: the card offers no remote wake-up, and test
        // modes are not simulated. A halt on the control pipe lasts no
        // longer than the request, so it is accepted and forgotten.
        if (in || recipient != kRecipientEndpoint || setup.value != kEndpointHalt || !endpoint_exists) break;
        if (!control_pipe) state.set_halted(endpoint, setup.request == kSetFeature);
        return 0;
    case kGetDescriptor: {
        if (!in || recipient != kRecipientDevice) break;
        const std::span<const uint8_t> descriptor = descriptors.descriptor(
            static_cast<uint8_t>(setup.value >> 8), static_cast<uint8_t>(setup.value), setup.index);
        if (descriptor.empty()) break;
        return reply(setup, data, descriptor.data(), descriptor.size());
    }
    case kGetConfiguration:
        if (!in || recipient != kRecipientDevice) break;
        return reply(setup, data, &state.configuration, 1);
    case kSetConfiguration:
        if (in || recipient != kRecipientDevice) break;
        if (setup.value != 0 && setup.value != descriptors.configuration_value()) break;
        state.configuration = static_cast<uint8_t>(setup.value);
        state.clear_halts();
        return 0;
    case kGetInterface: {
        if (!in || recipient != kRecipientInterface || !interface_exists) break;
        const uint8_t alternate = 0;
        return reply(setup, data, &alternate, 1);
    }
    case kSetInterface:
        if (in || recipient != kRecipientInterface || !interface_exists || setup.value != 0) break;
        state.clear_halts();  // a SET_INTERFACE resets the interface's endpoints; the card has one interface
        return 0;
    default:
        break;
    }
    return -EPIPE;
}

}  // namespace

void UsbDeviceState::set_halted(uint8_t endpoint, bool on)
{
    // The slot must stay below 32, the width of halted_.
    const uint32_t bit = 1u << endpoint_slot(endpoint);
    halted_ = on ? (halted_ | bit) : (halted_ & ~bit);
}

int device_control(const UsbDescriptorSet& descriptors, UsbDeviceState& state, CardModel* card,
    const SetupPacket& setup, uint8_t* data)
{
    switch (setup.request_type & kTypeMask) {
    case kTypeStandard:
        return standard_request(descriptors, state, setup, data);
    case kTypeVendor:
        if (!card) return -EPIPE;
        if (setup.request_type & kDirectionIn)
            return card->control_in(setup.request, setup.value, setup.index, data, setup.length);
        return card->control_out(setup.request, setup.value, setup.index, data, setup.length);
    default:
        return -EPIPE;
    }
}

}  // namespace korvane::simulated_card
