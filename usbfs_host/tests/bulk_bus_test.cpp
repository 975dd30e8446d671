// SPDX-License-Identifier: MIT
// The high-speed bus the paced cards share, counted in microframes: a
// transfer's completion is read from the times the bus hands back, never
// from the wall clock, so the bounds are exact whatever the machine's load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

#include "bulk_bus.h"

namespace {

using korvane::usbfs_host::BulkBus;

struct Load {
    const char* name;
    int cards;
    int packets_each;          // every card's transfer, all ready at once
    int expected_microframes;  // bus time for all of them
};

// clang-format off
const Load kLoads[] = {
    {"one_card_one_microframe_of_packets",   1, 13, 1},
    {"a_full_bus_of_cards_a_packet_each",   13,  1, 1},
    {"two_cards_share_the_bus",              2, 52, 8},
    {"thirteen_cards_eight_packets_each",   13,  8, 8},
    {"twenty_six_cards_need_two_frames",    26,  1, 2},
};
// clang-format on

void PrintTo(const Load& load, std::ostream* out) { *out << load.name; }

class BulkBusLoad : public ::testing::TestWithParam<Load> {};

// 13 packets of 512 bytes a microframe, whichever cards send them: the last
// transfer leaves the bus exactly when all of them together fill it, counted
// from when they were asked for (the bus reads its clock in between, so the
// upper bound adds the time the calls took, the lower one forgives
// rounding).
TEST_P(BulkBusLoad, CarriesThirteenPacketsAMicroframe)
{
    const Load& load = GetParam();
    BulkBus bus;
    const auto before = BulkBus::Clock::now();
    BulkBus::Clock::time_point last{};
    for (int card = 0; card < load.cards; ++card)
        last = std::max(last, bus.reserve(static_cast<size_t>(load.packets_each) * BulkBus::kPacket, before));
    const auto after = BulkBus::Clock::now();
    const auto busy = load.expected_microframes * BulkBus::kMicroframe;
    // Each transfer's share of a microframe is rounded down to the nanosecond.
    EXPECT_GE(last - before, busy - std::chrono::nanoseconds(load.cards)) << "the bus carried more than it can";
    EXPECT_LE(last - after, busy) << "the bus carried less than 13 packets a microframe";
}

INSTANTIATE_TEST_SUITE_P(Loads, BulkBusLoad, ::testing::ValuesIn(kLoads),
    [](const ::testing::TestParamInfo<Load>& info) { return std::string(info.param.name); });

// A card slower than the bus keeps its own pace: a transfer it has ready
// later than the bus could carry it completes when the card has it, and
// the cards before it do not push it back.
TEST(BulkBus, ACardReadyLaterIsNotHeldBack)
{
    BulkBus bus;
    const auto ready = BulkBus::Clock::now() + std::chrono::milliseconds(100);
    for (int card = 0; card < 12; ++card) bus.reserve(BulkBus::kPacket, ready);
    EXPECT_EQ(bus.reserve(BulkBus::kPacket, ready), ready);
}

}  // namespace
