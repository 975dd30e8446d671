// SPDX-License-Identifier: MIT
// The attached cards' nodes from sysfs, whether this user may open them, and the advice when not.
#include "card_access.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korvane_wire.h"

namespace korvane::udev {

namespace {

// A sysfs attribute's text; empty when the device has none.
std::string read_attribute(const std::filesystem::path& device, const char* name)
{
    // A file that cannot be opened is no error here: the extraction below fails and the value
    // stays empty.
    std::ifstream in(device / name);
    std::string value;
    in >> value;
    return value;
}

// An id as sysfs writes it: four lower-case hex digits.
std::string sysfs_id(unsigned id)
{
    char text[8];
    // IDs are compared as text, so the zero padding matters: 0x4b4 must become "04b4".
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string user_name()
{
    const passwd* entry = getpwuid(geteuid());
    // A user ID without a passwd entry, as in some containers, is shown as its number.
    return entry ? std::string(entry->pw_name) : std::to_string(geteuid());
}

// The seat rule as udev finds it: the first of its rules folders, in udev's search order, that
// holds it; empty when none does.
std::string installed_seat_rule()
{
    for (const char* folder : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
             "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        const std::string rule = std::string(folder) + "/61-korvane-uaccess.rules";
        if (::access(rule.c_str(), F_OK) == 0) return rule;
    }
    return {};
}

}  // namespace

std::string device_node(unsigned bus, unsigned address)
{
    char node[64];
    // Bus 1, address 7 gives /dev/bus/usb/001/007.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
    return node;
}

bool refused(const std::string& node)
{
    // errno is read only after access() has failed, when it is meaningful. A node that does not
    // exist (ENOENT) does not count as refused, since more rights would not help.
    return ::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

CardNodes find_card_nodes()
{
    const std::string vendor = sysfs_id(KORVANE_VENDOR_ID), product = sysfs_id(KORVANE_PRODUCT_ID);
    CardNodes nodes;
    std::error_code error;
    // With the error_code overload a missing sysfs folder gives an empty loop, so the result is
    // "no cards" and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
        const std::filesystem::path device = entry.path();
        // The folder also lists USB interfaces, which have no idVendor; their empty text differs
        // from the card's ID and they are skipped.
        if (read_attribute(device, "idVendor") != vendor || read_attribute(device, "idProduct") != product) continue;
        const std::string bus = read_attribute(device, "busnum"), address = read_attribute(device, "devnum");
        // std::stoul throws on an empty string, so a device whose numbers cannot be read, for
        // instance because it was just unplugged, is passed over first.
        if (bus.empty() || address.empty()) continue;
        const std::string node = device_node(std::stoul(bus), std::stoul(address));
        nodes.attached.push_back(node);
        // A refused node stays in attached too, which lets a caller tell "no card" from "no
        // access".
        if (refused(node)) nodes.refused.push_back(node);
    }
    return nodes;
}

std::string advice(const std::vector<std::string>& denied, const std::string& plugdev_rule)
{
    const std::string plugdev = plugdev_rule.empty() ? KORVANE_PLUGDEV_RULE : plugdev_rule;
    const std::string user = user_name(), seat_rule = installed_seat_rule();
    std::string nodes;
    for (const std::string& node : denied) nodes += (nodes.empty() ? "" : ", ") + node;
    // The seat rule's presence decides the advice: when it is installed, the user lacks the active
    // seat and not the rule, so the text points to logging in there or to group plugdev. Otherwise
    // it names the rules to install.
    const std::string how =
        seat_rule.empty()
            ? "install the udev rules 60-korvane.rules and 61-korvane-uaccess.rules into /usr/lib/udev/rules.d/ "
              "(package libkorvane1 or 'cmake --install' does) for access by the user at the seat, or "
              "60-korvane.rules with " +
                  plugdev + " for the members of group plugdev (add " + user + " with 'usermod -aG plugdev " + user +
                  "')"
            : seat_rule +
                  " (with 60-korvane.rules) gives access to the user at the active seat only: log in at the seat; "
                  "or, without a seat manager, copy " +
                  plugdev + " to /etc/udev/rules.d/ and add " + user + " to group plugdev ('usermod -aG plugdev " +
                  user + "', then log in again)";
    return nodes + " is not readable and writable by " + user + ": " + how +
           "; then run 'udevadm control --reload-rules && udevadm trigger' as root and replug the card";
}

}  // namespace korvane::udev
