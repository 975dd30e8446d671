// SPDX-License-Identifier: MIT
// How the acquisition loop ends on reads that fail or move nothing: a card that left the bus is told
// from one that stopped answering, even when the host drops the card only after those reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "acquisition.h"
#include "vusb_control.h"

namespace {

namespace core = korvane::core;
using korvane::recording::AcquisitionEnd;

enum class Leaves { Never, AtLastRead, DuringGrace };

struct EndCase {
    const char* name;
    int give_up_after;
    core::Transfer read;  // what every read gives
    Leaves card;
    AcquisitionEnd end;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AcquisitionEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(AcquisitionEndTest, CardGoneOnlyWhenItLeftTheBus)
{
    const EndCase& c = GetParam();
    vusb_reset();
    const int device = vusb_add_device(vusb_add_bus(), KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
    core::Connection card;
    ASSERT_EQ(core::Connection::open(0u, card).status, core::OpenStatus::Ok);

    const std::string path =
        (std::filesystem::temp_directory_path() / ("acquisition_end_" + std::string(c.name) + ".raw")).string();
    korvane::recording::Recorder file;
    std::string error;
    ASSERT_TRUE(file.open(path, "raw", true, error)) << error;
    ASSERT_TRUE(file.begin({}, error)) << error;

    // The reads that end the loop come while the card is still on the bus; the unplug follows at
    // the last of them, or a little after it, as the host's hub thread drops a card.
    const uint64_t last_read = c.give_up_after ? static_cast<uint64_t>(c.give_up_after) : 1;
    uint64_t reads = 0;
    std::thread late_unplug;
    korvane::recording::AcquisitionPlan plan;
    plan.give_up_after = c.give_up_after;
    plan.read = [&](uint8_t*, uint32_t, size_t&) {
        if (++reads == last_read) {
            if (c.card == Leaves::AtLastRead) vusb_unplug(device);
            if (c.card == Leaves::DuringGrace)
                late_unplug = std::thread([device] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    vusb_unplug(device);
                });
        }
        return c.read;
    };
    const korvane::recording::AcquisitionResult done = korvane::recording::acquire(card, file, plan);
    if (late_unplug.joinable()) late_unplug.join();
    EXPECT_TRUE(file.finish(error)) << error;
    std::remove(path.c_str());

    EXPECT_EQ(done.end, c.end);
    EXPECT_EQ(done.counts.reads, last_read);
    EXPECT_EQ(done.last.error, c.read.error) << "the read that ended the loop";
    card.close();
}

constexpr core::Transfer kNothing{0, 0}, kFailed{0, -EIO}, kProtocolError{0, -EPROTO};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reads, AcquisitionEndTest, ::testing::Values(
    EndCase{"NothingMovedThenGone",       10, kNothing,       Leaves::AtLastRead, AcquisitionEnd::CardGone},
    EndCase{"FailedThenGone",             10, kFailed,        Leaves::AtLastRead, AcquisitionEnd::CardGone},
    EndCase{"FailedThenGoneDuringGrace",  10, kProtocolError, Leaves::DuringGrace, AcquisitionEnd::CardGone},
    EndCase{"NothingMovedCardStays",      10, kNothing,       Leaves::Never,        AcquisitionEnd::GaveUp},
    EndCase{"FailedCardStays",            10, kFailed,        Leaves::Never,        AcquisitionEnd::GaveUp},
    EndCase{"OneFailedReadCardStays",      0, kFailed,        Leaves::Never,        AcquisitionEnd::ReadFailed}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
