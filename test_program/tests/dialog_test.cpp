// SPDX-License-Identifier: MIT
// The test dialog on the simulated card: its controls as shown, each button's
// effect, the switch and its timer, and the speed test's message.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/qt/testing/testing.h"
#include "test_support/test_support.h"
#include "test_support/virtual_bus.h"
#include "test_support/qt/qt_support.h"

namespace {

using namespace korvane::test_support;

// A counter that advances 0.5 ms with every read of channel three, so the
// time a speed test shows tells how many reads it made: 1000 reads 0.5 s.
int64_t half_millisecond_per_read() { return int64_t(channel_three_reads()) * 500; }
constexpr int64_t kMicroseconds = 1'000'000;

bool same_block(const uint8_t* a, const uint8_t* b) { return std::equal(a, a + 512, b); }

class DialogTest : public ::testing::Test {
protected:
    void TearDown() override { SetPerformanceCounterSource(nullptr, 0); }

    // The dialog shown over a fresh bus of `cards` cards.
    bool show(int cards)
    {
        dlg_.reset();
        devices_ = simulate_cards(cards);
        dlg_ = show_dialog();
        return dlg_ != nullptr;
    }
    QWidget* item(int id) const { return control_widget(*dlg_, id); }

    std::vector<int> devices_;
    std::unique_ptr<TickCountingDlg> dlg_;
};

// ---------------------------------------------------------- the window

// Pixel rectangles from dialog units with the dialog font's base units
// 6 x 12: x * 6 / 4 and y * 12 / 8, halves rounded up.
TEST_F(DialogTest, ControlsAsShown)
{
    const struct {
        int id;
        const char* text;
        QRect rect;
    } controls[] = {
        {1000, "", QRect(11, 11, 515, 260)},
        {1001, "查找设备", QRect(536, 11, 75, 21)},
        {1002, "打开", QRect(536, 68, 75, 21)},
        {1003, "关闭", QRect(536, 98, 75, 21)},
        {1004, "读通道二", QRect(536, 128, 75, 21)},
        {1006, "读通道三", QRect(536, 156, 75, 21)},
        {1007, "速度测试", QRect(536, 188, 75, 21)},
        {1008, "开关", QRect(536, 227, 75, 21)},
    };
    ASSERT_TRUE(show(0));
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* widget = item(c.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.rect);
        EXPECT_TRUE(widget->isVisible());
        String shown;
        dlg_->GetDlgItem(c.id)->GetWindowText(shown);
        EXPECT_STREQ(shown.GetString(), c.text);
        EXPECT_EQ(dlg_->GetDlgItem(c.id)->GetDlgCtrlID(), c.id);
    }
}

TEST_F(DialogTest, WindowAsShown)
{
    ASSERT_TRUE(show(0));
    QWidget* window = widget_of(dlg_.get());
    EXPECT_EQ(window->windowTitle(), QString("KorvaneTest"));
    Rect client;
    dlg_->GetClientRect(&client);
    EXPECT_EQ(client.Width(), 621);
    EXPECT_EQ(client.Height(), 281);
    // Pop-up with caption and system menu, no minimise or maximise box.
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

// Styles as they show: the view is a sunken frame that takes no focus,
// the combo box has an edit field and an empty list, the switch is a
// check box drawn as a push button, and the buttons are plain push
// buttons (Enter clicks only the focused one).
TEST_F(DialogTest, ControlStyles)
{
    ASSERT_TRUE(show(0));
    auto* view = qobject_cast<QFrame*>(item(1000));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);

    auto* combo = qobject_cast<QComboBox*>(item(1005));
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->geometry().topLeft(), QPoint(539, 41));
    EXPECT_EQ(combo->width(), 72);

    auto* toggle = qobject_cast<QPushButton*>(item(1008));
    ASSERT_NE(toggle, nullptr) << "the switch is drawn as a push button";
    EXPECT_TRUE(toggle->isCheckable());
    for (int id : {1001, 1002, 1003, 1004, 1006, 1007}) {
        SCOPED_TRACE(id);
        auto* button = qobject_cast<QPushButton*>(item(id));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isCheckable());
        EXPECT_FALSE(button->isDefault() || button->autoDefault());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
}

// ---------------------------------------------------------- the buttons

// No card: "未发现设备!" on every click, in a box titled with the
// program's name, one button 确定, no icon. Cards: nothing shown.
TEST_F(DialogTest, FindDevice)
{
    const struct {
        int cards;
        size_t boxes;
    } cases[] = {{0, 2}, {1, 0}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cards) + " cards");
        ASSERT_TRUE(show(c.cards));
        MessageBoxes boxes;
        click_control(*dlg_, 1001);
        click_control(*dlg_, 1001);
        EXPECT_EQ(boxes.count(), c.boxes);
        for (const auto& box : boxes.shown()) {
            EXPECT_EQ(box.text, "未发现设备!");
            EXPECT_EQ(QString::fromStdString(box.title), QFileInfo(QCoreApplication::applicationFilePath()).baseName());
            EXPECT_EQ(box.buttons, std::vector<std::string>{"确定"});
            EXPECT_FALSE(box.hasIcon);
        }
        EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 2u);
    }
}

// 打开 opens card 0 of the latest find; before any find it fails in the
// library, silently.
TEST_F(DialogTest, OpenDevice)
{
    for (const bool find_first : {true, false}) {
        SCOPED_TRACE(find_first ? "after a find" : "before any find");
        ASSERT_TRUE(show(2));
        MessageBoxes boxes;
        if (find_first) click_control(*dlg_, 1001);
        click_control(*dlg_, 1002);
        EXPECT_EQ(vusb_log_count_of("usb_claim_interface"), find_first ? 1u : 0u);
        EXPECT_EQ(boxes.count(), 0u);
    }
}

TEST_F(DialogTest, CloseDevice)
{
    ASSERT_TRUE(show(1));
    open_first_card(*dlg_);
    click_control(*dlg_, 1003);
    EXPECT_EQ(vusb_log_count_of("usb_release_interface"), 1u);
    EXPECT_EQ(vusb_log_count_of("usb_close"), 1u);
    // Reading after the close calls the library all the same; it fails
    // there without a USB call.
    const int reads = channel_three_reads();
    click_control(*dlg_, 1006);
    EXPECT_EQ(channel_three_reads(), reads);
}

// 读通道三 replaces all 512 samples with the card's block and repaints.
TEST_F(DialogTest, ReadChannel3ShowsTheCardsBlock)
{
    ASSERT_TRUE(show(1));
    open_first_card(*dlg_);
    PaintCounter paints(dlg_->m_view);
    click_control(*dlg_, 1006);
    EXPECT_EQ(channel_three_reads(), 1);
    const auto expected = counter_block();
    EXPECT_TRUE(same_block(expected.data(), dlg_->m_view.Data()));
    EXPECT_TRUE(pump_until([&] { return paints.count() >= 1; }));
    const QImage view = painted_client_area(dlg_->m_view);
    for (int x : {1, 100, 200, 255, 300, 510})
        EXPECT_EQ(view.pixel(x, 256 - expected[x]) | 0xFF000000u, 0xFF000000u) << "column " << x;
}

// A failed read (no card open) still hands its block to the view: the
// block starts zeroed, so the trace lies on the bottom edge.
TEST_F(DialogTest, ReadChannel3WithoutCardShowsZeros)
{
    ASSERT_TRUE(show(1));
    click_control(*dlg_, 1006);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(dlg_->m_view.Data()[i], 0) << i;
}

// 读通道二 reads the channel and changes nothing in the window, whether
// the read succeeds or fails.
TEST_F(DialogTest, ReadChannel2ChangesNothing)
{
    const struct {
        const char* name;
        bool opened;
        bool reply_pending;
    } cases[] = {
        {"card open, reply waiting", true, true},
        {"card open, no reply", true, false},
        {"no card open", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show(1));
        if (c.opened) open_first_card(*dlg_);
        if (c.reply_pending) {
            const uint8_t message[] = {3, 0x11, 0x22, 0x33};
            EXPECT_EQ(dlg_->m_card.WriteChannel(sizeof message, message), 0);
        }
        const QImage before = painted_client_area(*dlg_);
        const std::vector<uint8_t> samples(dlg_->m_view.Data(), dlg_->m_view.Data() + 512);
        MessageBoxes boxes;
        vusb_log_clear();
        click_control(*dlg_, 1004);
        EXPECT_EQ(vusb_log_count_of("usb_bulk_read"), c.opened ? 1u : 0u);
        EXPECT_TRUE(painted_client_area(*dlg_) == before) << "the window changed";
        EXPECT_TRUE(same_block(samples.data(), dlg_->m_view.Data()));
        EXPECT_EQ(boxes.count(), 0u);
    }
}

// Text typed into the combo box reaches no handler and no card call.
TEST_F(DialogTest, ComboBoxTextChangesNothing)
{
    ASSERT_TRUE(show(1));
    vusb_log_clear();
    auto* combo = qobject_cast<QComboBox*>(item(1005));
    ASSERT_TRUE(combo && combo->lineEdit());
    MessageBoxes boxes;
    QTest::keyClicks(combo->lineEdit(), "abc");
    QTest::keyClick(combo->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QString("abc"));
    EXPECT_EQ(vusb_log_count(), 0u);
    EXPECT_EQ(boxes.count(), 0u);
}

// ---------------------------------------------------------- the switch

// Released and stopped at start; each click flips box, timer 1 and
// m_bSwitch together; m_bSwitch holds the state the next click gives.
TEST_F(DialogTest, SwitchAlternates)
{
    ASSERT_TRUE(show(1));
    open_first_card(*dlg_);
    auto* box = qobject_cast<QAbstractButton*>(item(1008));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dlg_->m_bSwitch, 1);
    EXPECT_FALSE(box->isChecked());
    korvane::test_driver::Pump(20);
    EXPECT_EQ(dlg_->m_nTicks, 0);

    for (int click = 1; click <= 4; ++click) {
        SCOPED_TRACE(click);
        const bool running = click % 2 == 1;
        click_control(*dlg_, 1008);
        EXPECT_EQ(box->isChecked(), running);
        EXPECT_EQ(dlg_->m_bSwitch, running ? 0 : 1);
        EXPECT_EQ(dlg_->IsDlgButtonChecked(1008), running ? 1u : 0u);
        if (running) {
            EXPECT_TRUE(wait_for_ticks(*dlg_, 3));
        } else {
            QCoreApplication::processEvents();
            const long ticks = dlg_->m_nTicks;
            korvane::test_driver::Pump(30);
            EXPECT_EQ(dlg_->m_nTicks, ticks);
        }
    }
    EXPECT_EQ(dlg_->m_timerIds, std::set<UINT_PTR>{1});
}

// Every tick reads channel three and hands the whole block to the view.
TEST_F(DialogTest, TicksPlotTheCardsBlocks)
{
    ASSERT_TRUE(show(1));
    open_first_card(*dlg_);
    const int before = channel_three_reads();
    click_control(*dlg_, 1008);
    EXPECT_TRUE(wait_for_ticks(*dlg_, 5));
    click_control(*dlg_, 1008);
    QCoreApplication::processEvents();
    EXPECT_EQ(channel_three_reads() - before, dlg_->m_nTicks);
    const auto expected = counter_block();
    EXPECT_TRUE(same_block(expected.data(), dlg_->m_view.Data()));
}

// ---------------------------------------------------------- speed test

// 1000 reads of 512 bytes in 0.5 s: 1024 KB/s. A throughput is shown only
// when every read succeeded; the first failed read ends the test, and the
// message names it and the time up to and including it.
TEST_F(DialogTest, SpeedTestMessage)
{
    const struct {
        const char* name;
        bool opened;
        int good_reads;  // before the card stops answering; -1 never stops
        int reads_made;
        const char* message;
    } cases[] = {
        {"all reads succeed", true, -1, 1000, "Time = 0.500000Sec,Speed = 1024.000000KBps"},
        {"first read fails", true, 0, 1, "Time = 0.000500Sec,第 1 次读取失败"},
        {"fourth read fails", true, 3, 4, "Time = 0.002000Sec,第 4 次读取失败"},
        {"last read fails", true, 999, 1000, "Time = 0.500000Sec,第 1000 次读取失败"},
        {"no card open", false, -1, 0, "Time = 0.000000Sec,第 1 次读取失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show(1));
        if (c.opened) open_first_card(*dlg_);
        // The card dies for good: every read from then on fails.
        if (c.good_reads >= 0)
            vusb_set_transfer_fault_after(devices_[0], KORVANE_ENDPOINT_DATA, c.good_reads, VUSB_TRANSFER_ERROR, -1, 0);
        SetPerformanceCounterSource(&half_millisecond_per_read, kMicroseconds);
        const std::vector<uint8_t> samples(dlg_->m_view.Data(), dlg_->m_view.Data() + 512);
        const int reads = channel_three_reads();

        MessageBoxes boxes;
        click_control(*dlg_, 1007);
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(boxes[0].buttons, std::vector<std::string>{"确定"});
        EXPECT_EQ(channel_three_reads() - reads, c.reads_made);
        EXPECT_TRUE(same_block(samples.data(), dlg_->m_view.Data())) << "the view is updated";
    }
}

}  // namespace
