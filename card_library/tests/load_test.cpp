// SPDX-License-Identifier: MIT
// Loading and unloading, and LibMain.
#include <thread>

#include "korvane_fixture.h"

namespace korvane::core::testing {
namespace {

using LoadTest = KorvaneTest;

// The explicit unload and the clear come before the log's mark, so the usb_init from SetUp's load
// is not counted. The two cards give a scan something to find, and the exact comparison fails on a
// second usb_init or any other call.
TEST_F(LoadTest, LoadingCallsUsbInitOnceAndScansNothing)
{
    vusb_add_bus();
    add_cards(0, 2);
    library_.unload();
    vusb_log_clear();
    CallLog log;
    reload();
    EXPECT_EQ(log.functions(), std::vector<std::string>{"usb_init"}) << log.describe();
}

TEST_F(LoadTest, UnloadingMakesNoCallAndLeavesTheConnectionOpen)
{
    open_one_card();
    CallLog log;
    library_.unload();
    EXPECT_TRUE(log.empty()) << log.describe();
}

// Windows tells the library of every thread the process starts and ends
// (reasons 2 and 3 at its entry point); neither may reach the USB layer.
TEST_F(LoadTest, ThreadsStartingAndEndingMakeNoCall)
{
    open_one_card();
    CallLog log;
    // join() returns once the thread has ended, so both its start and its end fall before the log
    // is checked.
    std::thread([] {}).join();
    EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(LoadTest, ReloadingStartsFromAZeroedFrameBuffer)
{
    open_one_card();
    leave_in_cmd_buffer({5, 0xAA, 0x07, 0x00, 0x00, 0x00});
    // With the connection closed no reply overwrites the buffer, so the echo's byte 2, 0x07, shows
    // up as 256 * 7 in the version.
    ASSERT_EQ(k().mivra_close(), 0);
    ASSERT_EQ(k().mivra_get_version(), kVersionWithoutReply + 256 * 7) << "byte 2 left by the echo";
    reload();
    EXPECT_EQ(k().mivra_get_version(), kVersionWithoutReply);
}

struct LibMainCase {
    uint32_t reason;
    size_t usb_init_calls;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LibMainCase.
void PrintTo(const LibMainCase& c, std::ostream* os) { *os << "reason " << c.reason; }

class LibMainTest : public KorvaneTest, public ::testing::WithParamInterface<LibMainCase> {};

TEST_P(LibMainTest, OnlyProcessAttachInitialisesTheUsbLayer)
{
    int module_tag = 0;
    // Marked after SetUp's load, so only the direct LibMain call counts. Equal totals for all
    // calls and for usb_init rule out any other call.
    CallLog log;
    EXPECT_EQ(k().LibMain(&module_tag, GetParam().reason, nullptr), 1);
    EXPECT_EQ(log.size(), GetParam().usb_init_calls) << log.describe();
    EXPECT_EQ(log.of("usb_init").size(), GetParam().usb_init_calls) << log.describe();
}

// 0x101 has 1 as its low byte, so it catches a comparison of that byte alone. Reasons must stay
// distinct because they form the test names, such as Reason257.
INSTANTIATE_TEST_SUITE_P(Reasons, LibMainTest,
    ::testing::Values(LibMainCase{1, 1},  // process attach
        LibMainCase{0, 0},                // process detach
        LibMainCase{2, 0},                // thread attach
        LibMainCase{3, 0},                // thread detach
        LibMainCase{4, 0}, LibMainCase{0x101, 0}, LibMainCase{0xFFFFFFFFu, 0}),
    [](const auto& info) { return "Reason" + std::to_string(info.param.reason); });

}  // namespace
}  // namespace korvane::core::testing
