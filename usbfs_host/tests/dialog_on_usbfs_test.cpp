// SPDX-License-Identifier: MIT
// The test program's dialog on the real stack: its card binding loads the
// unmodified libKorvane from the program's folder, which drives Debian's
// libusb 0.1 against the host's emulated usbfs. CTest runs this binary
// offscreen inside korvane_usbfs_host, once per bus, naming the tests that
// fit the bus:
//   --cards 1 --pattern counter   OneCard.*
//   --cards 0                     NoCard.*
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bus_test.h"
#include "test_support/test_support.h"

namespace {

using korvane::test_support::click_control;

// The dialog as the modal run shows it, on a bus of kCards cards, with its
// binding loaded; every message box it shows is caught.
template <int kCards>
class DialogOnBus : public korvane::usbfs_host::testing::BusTest<kCards> {
protected:
    void set_up_on_the_bus() override
    {
        dlg_ = korvane::test_support::show_dialog();
        ASSERT_TRUE(dlg_) << "the dialog is not shown";
        ASSERT_TRUE(dlg_->m_card.IsLoaded()) << "libKorvane.so.1 not found beside the program";
    }

    korvane::test_support::MessageBoxes boxes_;
    std::unique_ptr<korvane::test_support::TickCountingDlg> dlg_;
};
using OneCard = DialogOnBus<1>;
using NoCard = DialogOnBus<0>;

// 查找设备 finds the card without a word, 打开 opens it, and 读通道三
// puts exactly the 512 bytes the card streamed into the view, which
// draws sample s of column i on row 256 - s.
TEST_F(OneCard, FindOpenReadShowsTheCardsBlock)
{
    korvane::test_support::open_first_card(*dlg_);
    const long long start = korvane::usbfs_host::testing::stream_position();
    ASSERT_GE(start, 0) << "the host does not answer";
    click_control(*dlg_, IDC_READ_CHANNEL3);
    EXPECT_EQ(korvane::usbfs_host::testing::stream_position(), start + ViewStatic::kSamples);
    EXPECT_EQ(boxes_.count(), 0u);

    const uint8_t* shown = dlg_->m_view.Data();
    for (int i = 0; i < ViewStatic::kSamples; ++i)
        ASSERT_EQ(int(shown[i]), int(static_cast<uint8_t>(start + i)))
            << "sample " << i << " is not what the card sent";

    int width = 0, height = 0;
    const std::vector<uint32_t> view = korvane::test_driver::ClientPixels(&dlg_->m_view, &width, &height);
    ASSERT_GE(width, ViewStatic::kSamples);
    ASSERT_GE(height, 257);
    // Columns 0 .. 510: the last column's point ends the trace's final
    // segment, which the line drawing leaves out.
    for (int i = 0; i < ViewStatic::kSamples - 1; ++i) {
        const int row = 256 - shown[i];
        ASSERT_EQ(view[static_cast<size_t>(row) * width + i], 0u) << "no trace at column " << i << ", row " << row;
    }
    click_control(*dlg_, IDC_CLOSE_DEVICE);
}

// Whether the view holds a block of the counter stream: byte i is byte 0 plus i. A failed read
// leaves the zeroed block, which is not one.
bool shows_the_counter(const ViewStatic& view)
{
    const uint8_t* shown = view.Data();
    for (int i = 1; i < ViewStatic::kSamples; ++i)
        if (shown[i] != static_cast<uint8_t>(shown[0] + i)) return false;
    return true;
}

// As on hardware: an unplug during the 2 ms acquisition flattens the view (each read fails, no
// box); 关闭, the replug, then 查找设备 and 打开 bring the card's stream back into the running
// acquisition.
TEST_F(OneCard, AcquisitionRecoversFromUnplugAndReplugOnReopen)
{
    korvane::test_support::start_acquisition(*dlg_);
    ASSERT_TRUE(korvane::test_support::pump_until([&] { return shows_the_counter(dlg_->m_view); })) << "no acquisition";
    ASSERT_TRUE(korvane::usbfs_host::testing::control("unplug 0"));
    ASSERT_TRUE(korvane::test_support::pump_until([&] { return !shows_the_counter(dlg_->m_view); }))
        << "the view still shows the card's stream after the unplug";
    click_control(*dlg_, IDC_CLOSE_DEVICE);
    const std::string replugged = korvane::usbfs_host::control_request("replug 0");
    ASSERT_EQ(replugged.substr(0, 2), "ok") << replugged;
    korvane::test_support::open_first_card(*dlg_);
    EXPECT_TRUE(korvane::test_support::pump_until([&] { return shows_the_counter(dlg_->m_view); }))
        << "the acquisition does not show the replugged card";
    click_control(*dlg_, IDC_SWITCH);
    click_control(*dlg_, IDC_CLOSE_DEVICE);
    EXPECT_EQ(boxes_.count(), 0u);
}

// With no card on the bus 查找设备 says so once, in a box titled with
// the program's name and one button 确定.
TEST_F(NoCard, FindWithoutCardSaysNoDevice)
{
    click_control(*dlg_, IDC_FIND_DEVICE);
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_[0].text, "未发现设备!");
    EXPECT_EQ(boxes_[0].title, program_invocation_short_name);
    EXPECT_EQ(boxes_[0].buttons, std::vector<std::string>{"确定"});
}

}  // namespace
