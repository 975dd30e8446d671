// SPDX-License-Identifier: MIT
// The program next to a card library that lacks one of the six entries
// (mivra_read_channel3): the other five are bound and called, the missing
// one falls back.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>

#include "MyDAQCard.h"
#include "test_support/qt/qt_support.h"

namespace {

struct PartialKorvaneLog {
    int init_calls, open_calls, close_calls, read_calls, write_calls;
    uint32_t open_index;
    uint32_t write_length;
};

// The trace the stand-in library keeps, looked up in the loaded copy.
const PartialKorvaneLog* library_log()
{
    void* library = korvane::test_support::mapped_card_library();
    return library ? static_cast<const PartialKorvaneLog*>(dlsym(library, "partial_korvane_log")) : nullptr;
}

TEST(MissingEntryTest, OtherEntriesStayBound)
{
    MyDAQCard card;
    ASSERT_TRUE(card.IsLoaded());
    const PartialKorvaneLog* log = library_log();
    ASSERT_NE(log, nullptr);

    EXPECT_EQ(int(card.Init()), 5);  // the entry returned 0x105
    EXPECT_EQ(card.Open(200), 0u);
    EXPECT_EQ(log->open_index, 200u);
    card.Close();
    std::array<uint8_t, 512> block{};
    EXPECT_EQ(int(card.ReadChannel(512, block.data())), 0x5A);
    EXPECT_EQ(card.WriteChannel(77, block.data()), 0);
    EXPECT_EQ(log->write_length, 77u);
    EXPECT_EQ(log->init_calls, 1);
    EXPECT_EQ(log->open_calls, 1);
    EXPECT_EQ(log->close_calls, 1);
    EXPECT_EQ(log->read_calls, 1);
    EXPECT_EQ(log->write_calls, 1);
}

TEST(MissingEntryTest, MissingEntryFallsBack)
{
    MyDAQCard card;
    std::array<uint8_t, 512> block;
    block.fill(0x3C);
    EXPECT_EQ(card.ReadChannel3(512, block.data()), 1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x3C; }));
}

}  // namespace
