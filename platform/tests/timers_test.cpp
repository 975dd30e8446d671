// SPDX-License-Identifier: MIT
// Window timers on either backend: setting, restarting and stopping them, the window's end, a
// handler that ends its own window, and ticks under a message box's modal loop.
#include <gtest/gtest.h>

#include <memory>

#include "test_driver.h"
#include "timer_dialog.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_timer_template(); }
    TimerDialog dlg_;
};

// Nothing ticks before the window exists, with a callback, or after KillTimer or the window's end;
// a restart with the same id keeps one timer; killing one timer leaves another one ticking.
TEST_F(TimerTest, SettingRestartingAndStopping)
{
    EXPECT_EQ(dlg_.SetTimer(1, 10, nullptr), UINT_PTR(0)) << "no window yet";
    ASSERT_TRUE(dlg_.Create());
    int callback = 0;
    EXPECT_EQ(dlg_.SetTimer(1, 10, &callback), UINT_PTR(0)) << "callbacks are not supported";
    EXPECT_EQ(dlg_.KillTimer(1), FALSE);
    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));
    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));  // restarts the same timer
    ASSERT_EQ(dlg_.SetTimer(2, 5, nullptr), UINT_PTR(2));
    ASSERT_TRUE(
        korvane::test_driver::PumpUntil([&] { return dlg_.m_ticks.size() >= 2 && dlg_.m_otherTicks >= 1; }, 5000));
    EXPECT_EQ(dlg_.m_strangeId, UINT_PTR(0));

    EXPECT_EQ(dlg_.KillTimer(1), TRUE);
    const size_t stopped = dlg_.m_ticks.size();
    const int other = dlg_.m_otherTicks;
    korvane::test_driver::Pump(60);
    EXPECT_EQ(dlg_.m_ticks.size(), stopped);
    EXPECT_GT(dlg_.m_otherTicks, other + 1) << "timer 2 stopped with timer 1";
    EXPECT_EQ(dlg_.KillTimer(2), TRUE);

    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));
    dlg_.DestroyWindow();  // timers end with the window
    const size_t destroyed = dlg_.m_ticks.size();
    korvane::test_driver::Pump(40);
    EXPECT_EQ(dlg_.m_ticks.size(), destroyed);
    EXPECT_EQ(dlg_.KillTimer(1), FALSE);
    EXPECT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(0)) << "no window, no timer";
}

// A tick handler that destroys its own window ends the timer from inside its delivery; nothing of
// the timer is touched afterwards (the sanitizer build catches a use after free here).
TEST_F(TimerTest, HandlerThatDestroysItsWindow)
{
    ASSERT_TRUE(dlg_.Create());
    dlg_.m_onTick = [](TimerDialog& d) { d.DestroyWindow(); };
    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));
    ASSERT_TRUE(korvane::test_driver::PumpUntil([&] { return !dlg_.m_ticks.empty(); }, 5000));
    korvane::test_driver::Pump(40);
    EXPECT_EQ(dlg_.m_ticks.size(), size_t(1));
    EXPECT_FALSE(dlg_.HasWindow());
    EXPECT_EQ(dlg_.KillTimer(1), FALSE);
}

// While a message box opened by a button handler runs its modal loop, ticks keep arriving: the box
// is closed by the third tick that arrives under it.
TEST_F(TimerTest, TicksArriveUnderAMessageBox)
{
    ASSERT_TRUE(dlg_.Create());
    constexpr const char* kCaption = "Running";
    size_t ticks_when_shown = 0;
    bool shown = false, closed_by_ticks = false, box_done = false;
    dlg_.m_onTick = [&](TimerDialog& d) {
        if (closed_by_ticks || korvane::test_driver::ModalWindowTitle() != kCaption) return;
        if (!shown) {
            shown = true;
            ticks_when_shown = d.m_ticks.size();
        } else if (d.m_ticks.size() >= ticks_when_shown + 3) {
            closed_by_ticks = true;
            korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kReturn);
        }
    };
    dlg_.m_onButton = [&] {
        dlg_.MessageBox("running", kCaption);
        box_done = true;
    };
    // Should the ticks not come, the box goes after 3 s anyway, and the test fails.
    auto running = std::make_shared<bool>(true);
    korvane::test_driver::Later(3000, [running] {
        if (*running && korvane::test_driver::ModalWindowTitle() == kCaption)
            korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kReturn);
    });
    ASSERT_EQ(dlg_.SetTimer(1, 10, nullptr), UINT_PTR(1));
    korvane::test_driver::Click(&dlg_, 1001);
    EXPECT_TRUE(korvane::test_driver::PumpUntil([&] { return box_done; }, 5000));
    *running = false;
    EXPECT_TRUE(closed_by_ticks);
}

}  // namespace
