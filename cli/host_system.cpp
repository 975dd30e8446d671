// SPDX-License-Identifier: MIT
// Linux and Windows apart: everything else in the tool is standard C++ on the card library.
#include "host_system.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>

#include "card_access.h"
#endif

namespace korvane::cli {

// sig_atomic_t can be written by a handler without being torn, and volatile makes a polling loop
// read it afresh each time.
volatile std::sig_atomic_t g_stop_signal = 0;

namespace {

// Storing a number is about all a handler may do; a later signal overwrites an earlier one.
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

// The handler stays installed after a signal, so a second Ctrl+C only stores its number again and
// does not end the process.
void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // Without this flag a blocked read or write could fail with EINTR in the middle of a block.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

// libusb opens /dev/bus/usb/BBB/DDD for reading and writing; sysfs tells which nodes are cards.
std::string card_access_problem()
{
    const korvane::udev::CardNodes nodes = korvane::udev::find_card_nodes();
    return nodes.refused.empty() ? std::string() : korvane::udev::advice(nodes.refused);
}

#endif

}  // namespace korvane::cli
