// SPDX-License-Identifier: MIT
// The card's USB identity, and the descriptor and string bytes any simulated device's identity makes.
#include "usb_identity.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "card_model.h"
#include "Korvane.h"

namespace korvane::simulated_card {
namespace {

// Turns a USB identity into the descriptor bytes a device sends and looks them up by type and
// index. The card's identity is made first, with its interface and endpoint descriptors as raw
// bytes. The UsbDescriptorSet constructor then builds every descriptor once and walks those raw
// bytes to fill the parsed interface list and to derive the full-speed variant. Afterwards the set
// is only read, and lookups return views into its own vectors.
constexpr uint8_t lo(unsigned v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t hi(unsigned v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

constexpr uint8_t kTypeDevice = 1, kTypeConfiguration = 2, kTypeString = 3, kTypeInterface = 4, kTypeEndpoint = 5,
                  kTypeQualifier = 6, kTypeOtherSpeed = 7;
constexpr uint16_t kUsb2 = 0x0200;
// A bulk endpoint carries at most 64 bytes a packet at full speed.
constexpr uint16_t kFullSpeedBulkPacket = 64;

// Calls `each` with every descriptor (its first byte, its length) of a run
// of descriptors; stops at a length that runs past the end.
template <typename Bytes, typename Each>
void for_each_descriptor(Bytes& bytes, Each each)
{
    for (size_t at = 0; at + 2 <= bytes.size() && bytes[at] >= 2 && at + bytes[at] <= bytes.size(); at += bytes[at])
        each(&bytes[at], bytes[at]);
}

std::vector<uint8_t> configuration_descriptor(
    const UsbIdentity& id, uint8_t type, const std::vector<uint8_t>& interfaces)
{
    const unsigned total = 9 + static_cast<unsigned>(interfaces.size());
    uint8_t count = 0;
    for_each_descriptor(interfaces, [&](const uint8_t* d, uint8_t length) {
        if (d[1] == kTypeInterface && length >= 4 && d[3] == 0) ++count;  // alternate setting 0
    });
    const uint8_t header[9] = {9, type, lo(total), hi(total), count, KORVANE_CONFIGURATION /* bConfigurationValue */,
        0 /* iConfiguration */, id.configuration_attributes, id.max_power};
    std::vector<uint8_t> out(total);
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(interfaces.begin(), interfaces.end(), out.begin() + 9);
    return out;
}

std::vector<uint8_t> string_descriptor(const std::string& text)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * text.size()), kTypeString};
    for (unsigned char c : text) {  // ASCII: UTF-16LE is the byte and a zero
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

}  // namespace

std::string korvane_card_serial(unsigned number)
{
    char text[16];
    // The modulo keeps the serial at eight characters, so numbers a million apart share one:
    // 1000001 gives "KV000001" again.
    std::snprintf(text, sizeof text, "KV%06u", number % 1000000);
    return text;
}

UsbIdentity korvane_card_identity(unsigned number)
{
    UsbIdentity id;
    id.vendor = KORVANE_VENDOR_ID;
    id.product = KORVANE_PRODUCT_ID;
    id.release = 0x0100;
    id.device_class = 0xFF;
    id.max_packet0 = 64;
    id.speed = UsbSpeed::High;
    id.configuration_attributes = 0x80;  // bus powered, no remote wake-up
    id.max_power = 250;                  // 500 mA
    id.manufacturer = "Korvane";
    id.product_name = "Korvane acquisition card";
    id.serial = korvane_card_serial(number);
    const uint16_t packet = KORVANE_BLOCK_SIZE;
    // The interface descriptor must come before its endpoints, because the parser gives each
    // endpoint to the last interface it has seen.
    id.interfaces = {
        9, kTypeInterface, KORVANE_INTERFACE, 0, 3, 0xFF, 0x00, 0x00, 0,            // three endpoints, vendor class
        7, kTypeEndpoint, KORVANE_ENDPOINT_WRITE, 0x02, lo(packet), hi(packet), 0,  // bulk OUT 0x02
        7, kTypeEndpoint, KORVANE_ENDPOINT_REPLY, 0x02, lo(packet), hi(packet), 0,  // bulk IN 0x82
        7, kTypeEndpoint, KORVANE_ENDPOINT_DATA, 0x02, lo(packet), hi(packet), 0,   // bulk IN 0x83
    };
    return id;
}

UsbDescriptorSet::UsbDescriptorSet(UsbIdentity identity) : identity_(std::move(identity))
{
    const UsbIdentity& id = identity_;
    const std::string* texts[] = {&id.manufacturer, &id.product_name, &id.serial};
    uint8_t index[3];
    strings_.push_back({4, kTypeString, lo(kLanguageUsEnglish), hi(kLanguageUsEnglish)});
    for (int k = 0; k < 3; ++k) {
        index[k] = texts[k]->empty() ? 0 : static_cast<uint8_t>(k + 1);
        strings_.push_back(texts[k]->empty() ? std::vector<uint8_t>{} : string_descriptor(*texts[k]));
    }
    node_bytes_ = {18, kTypeDevice, lo(kUsb2), hi(kUsb2), id.device_class, id.device_subclass, id.device_protocol,
        id.max_packet0, lo(id.vendor), hi(id.vendor), lo(id.product), hi(id.product), lo(id.release), hi(id.release),
        index[0], index[1], index[2], 1 /* bNumConfigurations */};
    const std::vector<uint8_t> configuration = configuration_descriptor(id, kTypeConfiguration, id.interfaces);
    node_bytes_.insert(node_bytes_.end(), configuration.begin(), configuration.end());

    std::vector<uint8_t> interfaces = id.interfaces;
    for_each_descriptor(interfaces, [&](uint8_t* d, uint8_t length) {
        if (d[1] == kTypeInterface && length >= 9)
            interfaces_.push_back(UsbInterface{d[2], d[3], d[5], d[6], d[7], {}});
        if (d[1] != kTypeEndpoint || length < 7 || interfaces_.empty()) return;
        interfaces_.back().endpoints.push_back(UsbEndpoint{d[2], d[3], static_cast<uint16_t>(d[4] | d[5] << 8), d[6]});
        // The same endpoint at the other speed, for OTHER_SPEED_CONFIGURATION.
        if ((d[3] & 0x03) == 0x02) d[4] = lo(kFullSpeedBulkPacket), d[5] = hi(kFullSpeedBulkPacket);
    });
    if (id.speed == UsbSpeed::High) {
        qualifier_ = {10, kTypeQualifier, lo(kUsb2), hi(kUsb2), id.device_class, id.device_subclass, id.device_protocol,
            64 /* bMaxPacketSize0 at full speed */, 1, 0};
        other_speed_ = configuration_descriptor(id, kTypeOtherSpeed, interfaces);
    }
}

bool UsbDescriptorSet::has_endpoint(uint8_t address) const
{
    for (const UsbInterface& interface : interfaces_)
        for (const UsbEndpoint& endpoint : interface.endpoints)
            if (endpoint.address == address) return true;
    return false;
}

// The span points into this set and is valid only while the set lives. It covers the whole
// descriptor; cutting it to the length asked is left to the caller.
std::span<const uint8_t> UsbDescriptorSet::descriptor(uint8_t type, uint8_t index, uint16_t language) const
{
    switch (type) {
    case kTypeDevice:
        return {device_descriptor(), kDeviceDescriptorLength};
    case kTypeConfiguration:
        if (index != 0) return {};
        return {configuration(), configuration_length()};
    case kTypeString:
        if (index == 0) return strings_[0];  // the language table, whatever language is asked
        if (index >= strings_.size() || language != kLanguageUsEnglish) return {};
        // Empty for a string the identity leaves out, so it reads as absent like an index out of
        // range.
        return strings_[index];
    case kTypeQualifier:
        return qualifier_;
    case kTypeOtherSpeed:
        if (index != 0) return {};
        return other_speed_;
    default:
        return {};
    }
}

}  // namespace korvane::simulated_card
