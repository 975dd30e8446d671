// SPDX-License-Identifier: MIT
// A USB device's sysfs attributes, its interfaces' and its endpoints', written as the kernel writes them.
#include "sysfs_attributes.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace korvane::usbfs_host {
namespace {

// Formats one short attribute. Output beyond 95 characters would be cut; the longest format here,
// the modalias, comes to about 50. Strings of unknown length, such as the product name and the
// device's folder, are joined with + by the callers instead of passing through this buffer.
std::string text(const char* format, ...)
{
    char buffer[96];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

// USB descriptors store 16-bit fields low byte first, so the bytes 00 02 read as 0x0200 on a host
// of either byte order.
unsigned word(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }

const char* speed_text(simulated_card::UsbSpeed speed)
{
    // Speeds are in Mbit/s. There is no default case, so a compiler that warns about unhandled
    // enumerators can point here when a speed is added.
    switch (speed) {
    case simulated_card::UsbSpeed::Low:
        return "1.5";
    case simulated_card::UsbSpeed::Full:
        return "12";
    case simulated_card::UsbSpeed::High:
        return "480";
    }
    return "unknown";
}

// The polling interval as the kernel shows it: in microframes of 125 us at
// high speed, frames of 1 ms otherwise; bulk and control only poll for NAKs
// (out at high speed).
std::string interval_text(const simulated_card::UsbEndpoint& endpoint, bool high_speed)
{
    // Stays 0, shown as "0ms", for the endpoints whose case below sets nothing, such as a bulk IN
    // endpoint.
    unsigned interval = 0;
    switch (endpoint.attributes & 0x03) {
    case 0:  // control
        if (high_speed) interval = endpoint.interval;
        break;
    case 1:  // isochronous
        // For isochronous endpoints the descriptor holds an exponent at either speed: a value of 4
        // means 2^3 = 8 units, which is 1 ms in microframes or 8 ms in frames.
        interval = 1u << (endpoint.interval - 1);
        break;
    case 2:  // bulk
        // Bit 7 of the address is the direction, set for IN, so this takes OUT endpoints only.
        if (high_speed && !(endpoint.address & 0x80)) interval = endpoint.interval;
        break;
    case 3:  // interrupt
        // Interrupt endpoints change meaning with the speed: 10 is 2^9 = 512 microframes (64 ms)
        // at high speed, but plainly 10 frames (10 ms) below it.
        interval = high_speed ? 1u << (endpoint.interval - 1) : endpoint.interval;
        break;
    }
    // From here the interval is in microseconds. Whole milliseconds are printed as such and the
    // rest stay in microseconds: 3 at high speed gives 4 * 125 = "500us", while 4 gives 1000 and
    // so "1ms".
    interval *= high_speed ? 125 : 1000;
    return interval % 1000 ? text("%uus\n", interval) : text("%ums\n", interval / 1000);
}

void add_endpoint(
    SysfsAttributes& out, const std::string& folder, const simulated_card::UsbEndpoint& endpoint, bool high_speed)
{
    // Indexed by the low two bits of the endpoint's attributes, so the order must stay that of the
    // USB transfer type codes.
    static const char* const types[] = {"Control", "Isoc", "Bulk", "Interrupt"};
    // The address keeps its direction bit in the folder name, so IN endpoint 2 is "ep_82" and does
    // not collide with OUT endpoint 2, "ep_02". `folder` already ends with a slash.
    const std::string ep = folder + text("ep_%02x/", endpoint.address);
    // A standard endpoint descriptor is 7 bytes long, so the value is fixed.
    out.emplace_back(ep + "bLength", "07\n");
    out.emplace_back(ep + "bEndpointAddress", text("%02x\n", endpoint.address));
    out.emplace_back(ep + "bmAttributes", text("%02x\n", endpoint.attributes));
    out.emplace_back(ep + "bInterval", text("%02x\n", endpoint.interval));
    out.emplace_back(ep + "wMaxPacketSize", text("%04x\n", endpoint.max_packet));
    out.emplace_back(ep + "interval", interval_text(endpoint, high_speed));
    out.emplace_back(ep + "type", text("%s\n", types[endpoint.attributes & 0x03]));
    // Control is tested before the direction bit, because a control endpoint carries data both
    // ways whatever that bit says.
    out.emplace_back(ep + "direction", (endpoint.attributes & 0x03) == 0 ? "both\n"
                                       : (endpoint.address & 0x80)       ? "in\n"
                                                                         : "out\n");
}

}  // namespace

// Builds the list in memory and writes no files. Numbers come from the identity or from fixed
// offsets in the raw device and configuration descriptors, while `place` supplies what depends on
// where the device is plugged in.
SysfsAttributes sysfs_attributes(const simulated_card::UsbDescriptorSet& descriptors, const SysfsPlace& place)
{
    const simulated_card::UsbIdentity& id = descriptors.identity();
    const uint8_t* device = descriptors.device_descriptor();
    const uint8_t* configuration = descriptors.configuration();
    const bool high_speed = id.speed == simulated_card::UsbSpeed::High;
    // Binary-coded decimal, major version in the high byte: 0x0200 is printed as " 2.00" below,
    // its leading space coming from the two-column width.
    const unsigned bcd_usb = word(device + 2);

    // Field widths and bases differ from one attribute to the next and are part of the format
    // readers expect, so keep them when editing. bMaxPower is doubled because the descriptor
    // counts in units of 2 mA: a byte of 50 gives "100mA".
    SysfsAttributes out = {
        {"busnum", text("%u\n", place.busnum)},
        {"devnum", text("%u\n", place.devnum)},
        {"devpath", place.devpath + "\n"},
        {"dev", place.dev + "\n"},
        {"idVendor", text("%04x\n", id.vendor)},
        {"idProduct", text("%04x\n", id.product)},
        {"bcdDevice", text("%04x\n", id.release)},
        {"bDeviceClass", text("%02x\n", device[4])},
        {"bDeviceSubClass", text("%02x\n", device[5])},
        {"bDeviceProtocol", text("%02x\n", device[6])},
        {"bMaxPacketSize0", text("%u\n", device[7])},
        {"bNumConfigurations", text("%u\n", device[17])},
        {"version", text("%2x.%02x\n", bcd_usb >> 8, bcd_usb & 0xFF)},
        {"speed", text("%s\n", speed_text(id.speed))},
        {"rx_lanes", "1\n"},
        {"tx_lanes", "1\n"},
        {"maxchild", text("%u\n", place.maxchild)},
        {"bConfigurationValue", text("%u\n", configuration[5])},
        {"bNumInterfaces", text("%2u\n", configuration[4])},
        {"bmAttributes", text("%2x\n", configuration[7])},
        {"bMaxPower", text("%umA\n", configuration[8] * 2u)},
        {"configuration", ""},  // the configuration has no string: the kernel's file is empty
        {"authorized", "1\n"},
        {"avoid_reset_port", "0\n"},
        {"quirks", "0x0\n"},
        {"ltm_capable", "no\n"},
        {"removable", place.removable ? "removable\n" : "unknown\n"},
    };
    // The string attributes exist only for the strings the device has.
    if (!id.manufacturer.empty()) out.emplace_back("manufacturer", id.manufacturer + "\n");
    if (!id.product_name.empty()) out.emplace_back("product", id.product_name + "\n");
    if (!id.serial.empty()) out.emplace_back("serial", id.serial + "\n");

    // Interfaces: "<device>:<configuration>.<interface>" ("1-0:..." on a
    // root hub), each with its endpoints.
    const std::string bus_name = place.devpath == "0" ? text("%u-0", place.busnum) : place.name;
    for (const simulated_card::UsbInterface& interface : descriptors.interfaces()) {
        // For device "1-2" with configuration value 1, interface 0 gets "1-2:1.0/". The trailing
        // slash lets attribute names and endpoint folders be appended directly.
        const std::string folder = bus_name + text(":%u.%u/", configuration[5], interface.number);
        out.emplace_back(folder + "bInterfaceNumber", text("%02x\n", interface.number));
        out.emplace_back(folder + "bAlternateSetting", text("%2u\n", interface.alternate));
        // Taken from the same vector the endpoint loop walks, so the count agrees with the ep_
        // folders added.
        out.emplace_back(folder + "bNumEndpoints", text("%02x\n", static_cast<unsigned>(interface.endpoints.size())));
        out.emplace_back(folder + "bInterfaceClass", text("%02x\n", interface.interface_class));
        out.emplace_back(folder + "bInterfaceSubClass", text("%02x\n", interface.interface_subclass));
        out.emplace_back(folder + "bInterfaceProtocol", text("%02x\n", interface.interface_protocol));
        out.emplace_back(folder + "supports_autosuspend", "1\n");  // no driver bound
        out.emplace_back(folder + "authorized", "1\n");
        // Module aliases are matched as text, so the upper-case digits and fixed widths matter
        // here, unlike the lower-case attributes above. The d* class fields come from the device
        // descriptor and the i* ones from this interface.
        out.emplace_back(
            folder + "modalias", text("usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X\n", id.vendor,
                                     id.product, id.release, device[4], device[5], device[6], interface.interface_class,
                                     interface.interface_subclass, interface.interface_protocol, interface.number));
        // The device's speed is passed along because the endpoint's polling interval cannot be
        // worked out from its descriptor alone.
        for (const simulated_card::UsbEndpoint& endpoint : interface.endpoints)
            add_endpoint(out, folder, endpoint, high_speed);
    }
    return out;
}

}  // namespace korvane::usbfs_host
