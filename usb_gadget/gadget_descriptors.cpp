// SPDX-License-Identifier: MIT
// The bytes the gadget writes to GadgetFS's device and endpoint files, and the controller endpoint
// chosen for each of the card's.
#include "gadget_descriptors.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::usb_gadget {
namespace {

// Builds the messages as plain byte vectors and matches endpoint addresses to controller names,
// opening no file and keeping no state between calls. Both message builders take the full-speed
// bytes from the set's other-speed descriptor, retyped in a copy, and the high-speed bytes from
// its configuration. An endpoint message finds its descriptor by walking each configuration in
// turn. The matching parses the names afresh on each comparison and reports an address it cannot
// place as an empty string.
constexpr uint8_t kTypeConfiguration = 2, kTypeEndpoint = 5, kTypeOtherSpeed = 7;
constexpr uint32_t kDeviceTag = 0, kEndpointTag = 1;

// A message's start: its tag, in host order as GadgetFS reads it.
std::vector<uint8_t> tagged(uint32_t tag)
{
    std::vector<uint8_t> out(sizeof tag);
    std::memcpy(out.data(), &tag, sizeof tag);
    return out;
}

// The endpoint descriptor for `address` in a configuration's bytes.
std::span<const uint8_t> find_endpoint(std::span<const uint8_t> configuration, uint8_t address)
{
    // Each descriptor starts with its length and type, so adding the length reaches the next one.
    // A length below 2 ends the walk, since a zero would hold it in place forever. The result is a
    // view into the caller's bytes, cut to the seven that a standard endpoint descriptor has.
    for (size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2; at += configuration[at])
        if (configuration[at + 1] == kTypeEndpoint && configuration[at] >= 7 && configuration[at + 2] == address)
            return configuration.subspan(at, 7);
    return {};
}

// The full-speed configuration: the descriptor set's other-speed one, typed as a configuration.
std::vector<uint8_t> full_speed_configuration(const simulated_card::UsbDescriptorSet& descriptors)
{
    const std::span<const uint8_t> other =
        descriptors.descriptor(kTypeOtherSpeed, 0, simulated_card::kLanguageUsEnglish);
    std::vector<uint8_t> out(other.begin(), other.end());
    // The type is the second byte; an empty descriptor stays empty.
    if (out.size() > 1) out[1] = kTypeConfiguration;
    return out;
}

struct EndpointName {
    std::optional<unsigned> number;  // none: configurable
    std::optional<bool> in;          // none: either direction
};

// Parses a controller endpoint's name; nothing for ep0 or an endpoint whose type is not bulk.
std::optional<EndpointName> parse_name(std::string_view name)
{
    if (name.substr(0, 2) != "ep" || name == "ep0") return std::nullopt;
    name.remove_prefix(2);
    EndpointName parsed;
    if (!name.empty() && name[0] == '-') {
        if (name.size() < 2 || name[1] < 'a' || name[1] > 'z') return std::nullopt;
        name.remove_prefix(2);
    } else {
        unsigned number = 0;
        size_t digits = 0;
        while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
            number = number * 10 + static_cast<unsigned>(name[digits++] - '0');
        // An endpoint number has four bits in an address and 0 is the control endpoint, which
        // leaves 1 to 15.
        if (digits == 0 || number == 0 || number > 15) return std::nullopt;
        parsed.number = number;
        name.remove_prefix(digits);
    }
    if (name.substr(0, 2) == "in") {
        parsed.in = true;
        name.remove_prefix(2);
    } else if (name.substr(0, 3) == "out") {
        parsed.in = false;
        name.remove_prefix(3);
    }
    // What is left must be nothing or the bulk type: "ep2in-bulk" gives number 2, in, and leaves
    // "-bulk"; "ep-a" gives neither number nor direction; "ep5in-int" leaves "-int" and is
    // refused.
    if (name.empty() || name == "-bulk") return parsed;
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> device_file_bytes(const simulated_card::UsbDescriptorSet& descriptors)
{
    std::vector<uint8_t> out = tagged(kDeviceTag);
    const std::vector<uint8_t> full_speed = full_speed_configuration(descriptors);
    out.insert(out.end(), full_speed.begin(), full_speed.end());
    out.insert(
        out.end(), descriptors.configuration(), descriptors.configuration() + descriptors.configuration_length());
    out.insert(out.end(), descriptors.device_descriptor(),
        descriptors.device_descriptor() + simulated_card::UsbDescriptorSet::kDeviceDescriptorLength);
    return out;
}

std::vector<uint8_t> endpoint_file_bytes(const simulated_card::UsbDescriptorSet& descriptors, uint8_t address)
{
    // Held in a local because the span found below points into it.
    const std::vector<uint8_t> full_speed = full_speed_configuration(descriptors);
    const std::span<const uint8_t> slow = find_endpoint(full_speed, address);
    const std::span<const uint8_t> fast =
        find_endpoint({descriptors.configuration(), descriptors.configuration_length()}, address);
    if (slow.empty() || fast.empty()) return {};
    std::vector<uint8_t> out = tagged(kEndpointTag);
    out.insert(out.end(), slow.begin(), slow.end());
    out.insert(out.end(), fast.begin(), fast.end());
    return out;
}

std::vector<std::string> choose_endpoint_files(
    const std::vector<uint8_t>& addresses, const std::vector<std::string>& names)
{
    std::vector<std::string> chosen(addresses.size());
    std::vector<bool> taken(names.size(), false);
    // Fixed names go first, so that a configurable one is not spent on an address a fixed one
    // could serve. With addresses 0x02 and 0x82 and names "ep-a" and "ep2in-bulk", the first pass
    // gives 0x82 "ep2in-bulk" and the second gives 0x02 "ep-a".
    for (const bool fixed_pass : {true, false}) {
        for (size_t a = 0; a < addresses.size(); ++a) {
            if (!chosen[a].empty()) continue;
            const unsigned number = addresses[a] & 0x0F;
            const bool in = addresses[a] & 0x80;
            for (size_t n = 0; n < names.size(); ++n) {
                const std::optional<EndpointName> name = parse_name(names[n]);
                if (taken[n] || !name || name->number.has_value() != fixed_pass) continue;
                // A number or direction the name leaves out rules nothing out.
                if ((name->number && *name->number != number) || (name->in && *name->in != in)) continue;
                chosen[a] = names[n];
                taken[n] = true;
                break;
            }
        }
    }
    return chosen;
}

}  // namespace korvane::usb_gadget
