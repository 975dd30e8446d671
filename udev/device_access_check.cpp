// SPDX-License-Identifier: MIT
// device_access_check [PLUGDEV_RULE]: whether this user can use the attached Korvane cards.
//
// Exit status 0: a card is attached and every card's node is readable and writable; 1: some
// card's node is not, and one line on standard error names the nodes and the udev rules that give
// access (PLUGDEV_RULE as the plugdev alternative; by default where it is installed); 2: no card is
// attached, said in one line on standard error. Installed in the library folder and run by
// <prefix>/share/korvane/device-access-check (device_access_check.sh).
#include <cstdio>
#include <string>

#include "card_access.h"
#include "korvane_wire.h"

int main(int argc, char** argv)
{
    const korvane::udev::CardNodes nodes = korvane::udev::find_card_nodes();
    if (nodes.attached.empty()) {
        std::fprintf(stderr, "No Korvane card (USB %04x:%04x) is attached.\n", KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
        return 2;
    }
    if (nodes.refused.empty()) return 0;
    const std::string advice = korvane::udev::advice(nodes.refused, argc > 1 ? argv[1] : "");
    std::fprintf(stderr, "Korvane card at %s.\n", advice.c_str());
    return 1;
}
