// SPDX-License-Identifier: MIT
// The card binding on the real library over the simulated card: loading,
// each wrapper's arguments and result, and unloading with a card still open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "MyDAQCard.h"
#include "test_support/virtual_bus.h"
#include "test_support/qt/qt_support.h"

namespace {

using korvane::test_support::counter_block;
using korvane::test_support::mapped_card_library;
using korvane::test_support::simulate_cards;

// Loading starts the USB layer once and looks for no card.
TEST(CardBindingTest, LoadingStartsTheUsbLayerOnly)
{
    simulate_cards(1);
    EXPECT_EQ(mapped_card_library(), nullptr);
    MyDAQCard card;
    EXPECT_TRUE(card.IsLoaded());
    EXPECT_NE(mapped_card_library(), nullptr);
    EXPECT_EQ(vusb_log_count_of("usb_init"), 1u);
    EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 0u);
}

TEST(CardBindingTest, InitCountsCards)
{
    // Eleven: the table holds ten.
    for (int cards : {0, 1, 10, 11}) {
        SCOPED_TRACE(cards);
        simulate_cards(cards);
        MyDAQCard card;
        EXPECT_EQ(int(card.Init()), std::min(cards, 10));
    }
}

// The index travels unchanged in the entry's argument; statuses come back.
TEST(CardBindingTest, OpenPassesTheIndex)
{
    const struct {
        int index;
        unsigned status;
        size_t opens;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 0} /* past the cards found */, {255, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto devices = simulate_cards(2);
        MyDAQCard card;
        EXPECT_EQ(int(card.Init()), 2);
        vusb_log_clear();
        EXPECT_EQ(card.Open(static_cast<uint8_t>(c.index)), c.status);
        EXPECT_EQ(vusb_log_count_of("usb_open"), c.opens);
        if (c.opens == 1) {
            EXPECT_EQ(vusb_log_at(0)->device, devices[c.index]);
        }
    }
}

// Channel three: the card's block lands in the caller's buffer, status 0;
// without a connection status 1 and the buffer untouched.
TEST(CardBindingTest, ReadChannel3)
{
    simulate_cards(1);
    MyDAQCard card;
    std::array<uint8_t, 512> block;
    block.fill(0xEE);
    EXPECT_EQ(card.ReadChannel3(512, block.data()), 1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xEE; }));

    card.Init();
    ASSERT_EQ(card.Open(0), 0u);
    vusb_log_clear();
    EXPECT_EQ(card.ReadChannel3(512, block.data()), 0);
    EXPECT_EQ(block, counter_block());
    ASSERT_EQ(vusb_log_count(), 1u);
    EXPECT_EQ(vusb_log_at(0)->length, 512);
}

// Channel two gives back the reply's first byte, never the status: a
// reply's byte when one arrives, the buffer's own byte when none does.
TEST(CardBindingTest, ReadChannelReturnsTheFirstByte)
{
    simulate_cards(1);
    MyDAQCard card;
    card.Init();
    ASSERT_EQ(card.Open(0), 0u);
    const uint8_t message[] = {3, 0x41, 0x42, 0x43};
    EXPECT_EQ(card.WriteChannel(sizeof message, message), 0);
    uint8_t reply[1024] = {};
    EXPECT_EQ(int(card.ReadChannel(512, reply)), 3);
    EXPECT_EQ(int(reply[1]), 0x41);

    uint8_t untouched[1024];
    std::fill(std::begin(untouched), std::end(untouched), 0x77);
    EXPECT_EQ(int(card.ReadChannel(512, untouched)), 0x77);  // nothing pending: the read failed
}

// Unloading leaves an open card as it is: no release, no close.
TEST(CardBindingTest, DestructionUnloadsWithoutClosing)
{
    simulate_cards(1);
    {
        MyDAQCard card;
        card.Init();
        ASSERT_EQ(card.Open(0), 0u);
        vusb_log_clear();
    }
    EXPECT_EQ(mapped_card_library(), nullptr);
    EXPECT_EQ(vusb_log_count_of("usb_release_interface"), 0u);
    EXPECT_EQ(vusb_log_count_of("usb_close"), 0u);
}

}  // namespace
