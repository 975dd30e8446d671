// SPDX-License-Identifier: MIT
// What the programs run inside the host share: the bus's size, a card's stream position and faults
// through the control channel, and their application object.
#include "bus_test.h"

#include "platform/window.h"

// Without a name of its own the application is named after the executable, as are its message boxes.
static WinApp g_test_app(nullptr);

namespace korvane::usbfs_host::testing {

int cards_on_the_bus()
{
    const char* cards = std::getenv(usbfs_host::kCardsEnv);
    return cards ? std::atoi(cards) : -1;
}

long long stream_position(int slot)
{
    const std::string reply = usbfs_host::control_request("position " + std::to_string(slot));
    if (reply.rfind("ok ", 0) != 0) return -1;
    return std::stoll(reply.substr(3));
}

bool control(const std::string& request) { return usbfs_host::control_request(request) == "ok"; }

}  // namespace korvane::usbfs_host::testing
