// SPDX-License-Identifier: MIT
// The USB identity of a simulated device: what it says about itself in its
// descriptors and strings. The card's identity lives here, so that every
// transport (the virtual libusb, the usbfs host) shows one and the same card.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::simulated_card {

enum class UsbSpeed { Low, Full, High };

// The facts a device's descriptors are built from. The interface, class and
// endpoint descriptors of its one configuration come as bytes, as they follow
// the configuration descriptor on the wire.
struct UsbIdentity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0;  // bcdDevice
    uint8_t device_class = 0;
    uint8_t device_subclass = 0;
    uint8_t device_protocol = 0;
    uint8_t max_packet0 = 64;
    UsbSpeed speed = UsbSpeed::High;          // a high-speed device also answers DEVICE_QUALIFIER
    uint8_t configuration_attributes = 0x80;  // bmAttributes: bus powered
    uint8_t max_power = 250;                  // bMaxPower, in 2 mA units
    // The strings; an empty one has no descriptor (its index is 0).
    std::string manufacturer;
    std::string product_name;
    std::string serial;
    std::vector<uint8_t> interfaces;
};

// The Korvane card: vendor-specific device (class 0xFF at the device and at
// its one interface: the whole device speaks the vendor protocol, and no
// class driver is meant to bind), high speed, configuration 1, interface 0
// with bulk endpoints 0x02 (out), 0x82 and 0x83 (in) of 512 bytes.
// `number` (1, 2, ...) tells cards apart: it gives the serial, "KV000001"...
UsbIdentity korvane_card_identity(unsigned number);
std::string korvane_card_serial(unsigned number);

inline constexpr uint16_t kLanguageUsEnglish = 0x0409;
inline constexpr uint8_t kManufacturerString = 1;
inline constexpr uint8_t kProductString = 2;
inline constexpr uint8_t kSerialString = 3;

// A place per endpoint address, 0 to 31: its number, plus 16 for the IN
// direction; the control pipe is 0 either way.
inline unsigned endpoint_slot(uint8_t address)
{
    const unsigned number = address & 0x0F;
    return number == 0 ? 0 : number | ((address & 0x80) ? 16 : 0);
}

// One endpoint of the configuration, as its descriptor gives it.
struct UsbEndpoint {
    uint8_t address;
    uint8_t attributes;  // bmAttributes: the transfer type in bits 0-1
    uint16_t max_packet;
    uint8_t interval;
};

// One interface (alternate setting) of the configuration and its endpoints.
struct UsbInterface {
    uint8_t number;
    uint8_t alternate;
    uint8_t interface_class;
    uint8_t interface_subclass;
    uint8_t interface_protocol;
    std::vector<UsbEndpoint> endpoints;
};

// The descriptors of an identity, built once, as a device sends them.
class UsbDescriptorSet {
public:
    explicit UsbDescriptorSet(UsbIdentity identity);

    const UsbIdentity& identity() const { return identity_; }
    // The device descriptor followed by the configuration's: what usbfs
    // gives for read() on a device node, and sysfs as "descriptors".
    const std::vector<uint8_t>& node_bytes() const { return node_bytes_; }
    const uint8_t* device_descriptor() const { return node_bytes_.data(); }
    const uint8_t* configuration() const { return node_bytes_.data() + kDeviceDescriptorLength; }
    size_t configuration_length() const { return node_bytes_.size() - kDeviceDescriptorLength; }
    // The configuration value of its one configuration (bConfigurationValue).
    uint8_t configuration_value() const { return configuration()[5]; }
    const std::vector<UsbInterface>& interfaces() const { return interfaces_; }
    bool has_endpoint(uint8_t address) const;

    // The whole descriptor GET_DESCRIPTOR(type, index) in `language` asks
    // for, or an empty one when the device has none (it stalls).
    std::span<const uint8_t> descriptor(uint8_t type, uint8_t index, uint16_t language) const;

    static constexpr size_t kDeviceDescriptorLength = 18;

private:
    UsbIdentity identity_;
    std::vector<uint8_t> node_bytes_;
    std::vector<UsbInterface> interfaces_;
    std::vector<uint8_t> qualifier_;             // empty for a device that is not high speed
    std::vector<uint8_t> other_speed_;           // the configuration at full speed, likewise
    std::vector<std::vector<uint8_t>> strings_;  // by index; [0] the language table
};

}  // namespace korvane::simulated_card
