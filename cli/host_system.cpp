// SPDX-License-Identifier: MIT
// Linux and Windows apart: everything else in the tool is standard C++ on the card library.
#include "host_system.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

namespace korvane_cli {

volatile std::sig_atomic_t g_stop_signal = 0;

namespace {

extern "C" void on_stop_signal(int number) { g_stop_signal = number; }

}  // namespace

#if defined(_WIN32)

void catch_stop_signals()
{
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// libusb-win32 reaches a card through its driver, not through a device node a user could lack rights to.
std::string card_access_problem() { return {}; }

#else

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

namespace {

std::string read_attribute(const std::filesystem::path& device, const char* name)
{
    std::ifstream in(device / name);
    std::string value;
    in >> value;
    return value;
}

}  // namespace

// libusb opens /dev/bus/usb/BBB/DDD for reading and writing; sysfs tells which nodes are cards.
std::string card_access_problem()
{
    std::string denied;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
        const std::filesystem::path device = entry.path();
        if (read_attribute(device, "idVendor") != "0426" || read_attribute(device, "idProduct") != "1000") continue;
        const std::string bus = read_attribute(device, "busnum"), number = read_attribute(device, "devnum");
        if (bus.empty() || number.empty()) continue;
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::stoi(bus), std::stoi(number));
        if (access(node, R_OK | W_OK) != 0) denied += std::string(denied.empty() ? "" : ", ") + node;
    }
    if (denied.empty()) return {};
    return denied + " is not readable and writable by this user: install the udev rules 60-korvane.rules and "
                    "61-korvane-uaccess.rules in /usr/lib/udev/rules.d (the libkorvane1 package does) for the user at "
                    "the seat, or without a seat manager copy 61-korvane-plugdev.rules (/usr/share/korvane/udev) to "
                    "/etc/udev/rules.d and add the user to group plugdev ('usermod -aG plugdev USER', then log in "
                    "again); then run 'udevadm control --reload-rules && udevadm trigger' as root and replug the card";
}

#endif

}  // namespace korvane_cli
