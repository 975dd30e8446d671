// SPDX-License-Identifier: MIT
// The program without its card library: every wrapper falls back to what
// its callers already handle, and the dialog still works as a window.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "test_support/TestSupport.h"

namespace {

using namespace test_support;

TEST(MissingLibraryTest, BindingFallsBack)
{
    MyDAQCard card;
    EXPECT_FALSE(card.IsLoaded());
    EXPECT_EQ(int(card.Init()), 0);
    EXPECT_EQ(card.Open(0), 1u);
    card.Close();

    std::array<uint8_t, 512> block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto before = block;
    EXPECT_EQ(card.ReadChannel3(512, block.data()), 1);
    EXPECT_EQ(block, before);
    EXPECT_EQ(int(card.ReadChannel(512, block.data())), int(before[0]));
    EXPECT_EQ(block, before);
    EXPECT_EQ(card.WriteChannel(4, block.data()), 1);
}

// Every button still does its job: find reports no card, the
// speed test ends at its first read, which fails, the switch runs its timer.
TEST(MissingLibraryTest, DialogRunsWithoutTheLibrary)
{
    auto dlg = ShowDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->m_card.IsLoaded());
    MessageBoxes boxes;
    for (int id : {1001, 1002, 1004, 1006, 1003, 1007}) Click(*dlg, id);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes[0].text, "未发现设备!");
    const std::string failed = ",第 1 次读取失败";
    EXPECT_TRUE(boxes[1].text.size() >= failed.size() &&
                boxes[1].text.compare(boxes[1].text.size() - failed.size(), failed.size(), failed) == 0)
        << boxes[1].text;
    Click(*dlg, 1008);
    EXPECT_TRUE(WaitForTicks(*dlg, 1));
    Click(*dlg, 1008);
}

}  // namespace
