// SPDX-License-Identifier: MIT
// What the GoogleTest programs that CTest runs inside korvane_usbfs_host share: the bus they were
// given, a card's stream position and fault requests through the host's control channel, a fixture
// that skips on a bus of another size, and the application object (bus_test.cpp). Their main() is
// the test support's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "usbfs_host.h"

namespace korvane::usbfs_host::testing {

// The cards on the host's bus; -1 outside the host.
int cards_on_the_bus();
// Bytes card slot `slot` has streamed on endpoint 0x83; -1 when the host does not answer.
long long stream_position(int slot = 0);
// A request to the host's control channel that it answers "ok" (a fault armed, a card unplugged).
bool control(const std::string& request);

constexpr int kSomeCards = -1;  // a bus with one card or more

// A test for a bus of kCards cards: it skips, saying so, on another bus or outside the host. CTest
// fails a run whose tests skip for either reason: a command line naming a test for the wrong bus.
// A derived fixture sets itself up in set_up_on_the_bus, which runs only on the bus it fits.
template <int kCards>
class BusTest : public ::testing::Test {
protected:
    virtual void set_up_on_the_bus() {}

    void SetUp() override
    {
        if (!std::getenv(usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
        const int cards = cards_on_the_bus();
        if (kCards == kSomeCards ? cards < 1 : cards != kCards) {
            GTEST_SKIP() << "needs a bus of "
                         << (kCards == kSomeCards ? "one card or more"
                                                  : std::to_string(kCards) + (kCards == 1 ? " card" : " cards"))
                         << ", this one has " << cards;
        }
        set_up_on_the_bus();
    }
};

}  // namespace korvane::usbfs_host::testing
