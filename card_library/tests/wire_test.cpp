// SPDX-License-Identifier: MIT
// korvane_wire.h against the card's documented protocol (Korvane.h, README.md). Everything else,
// the library, the card model and their tests, uses the header's names, so a changed value would
// pass through all of them unnoticed: this table is where the numbers are written as numbers.
#include <gtest/gtest.h>

#include "korvane_wire.h"

namespace {

struct WireValue {
    const char* name;
    long value;
    long documented;
};

void PrintTo(const WireValue& c, std::ostream* os) { *os << c.name; }

#define KORVANE_WIRE_VALUE(name, documented)                                                                           \
    WireValue { #name, (name), (documented) }

class WireTest : public ::testing::TestWithParam<WireValue> {};

TEST_P(WireTest, HeaderValueIsTheCardsOwn) { EXPECT_EQ(GetParam().value, GetParam().documented); }

INSTANTIATE_TEST_SUITE_P(Constants, WireTest,
    ::testing::Values(KORVANE_WIRE_VALUE(KORVANE_VENDOR_ID, 0x0426), KORVANE_WIRE_VALUE(KORVANE_PRODUCT_ID, 0x1000),
        KORVANE_WIRE_VALUE(KORVANE_CONFIGURATION, 1), KORVANE_WIRE_VALUE(KORVANE_INTERFACE, 0),
        KORVANE_WIRE_VALUE(KORVANE_ENDPOINT_WRITE, 0x02), KORVANE_WIRE_VALUE(KORVANE_ENDPOINT_REPLY, 0x82),
        KORVANE_WIRE_VALUE(KORVANE_ENDPOINT_DATA, 0x83), KORVANE_WIRE_VALUE(KORVANE_REQUEST_TYPE_OUT, 0x40),
        KORVANE_WIRE_VALUE(KORVANE_REQUEST_TYPE_IN, 0xC0), KORVANE_WIRE_VALUE(KORVANE_REQUEST_VERSION, 0x0C),
        KORVANE_WIRE_VALUE(KORVANE_REQUEST_GET_MODE, 0x32), KORVANE_WIRE_VALUE(KORVANE_REQUEST_SET_MODE, 0x3D),
        KORVANE_WIRE_VALUE(KORVANE_BLOCK_SIZE, 512), KORVANE_WIRE_VALUE(KORVANE_MESSAGE_SIZE, 255),
        KORVANE_WIRE_VALUE(KORVANE_FRAME_SIZE, 256), KORVANE_WIRE_VALUE(KORVANE_TIMEOUT_MS, 1000)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
