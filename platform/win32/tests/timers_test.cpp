// SPDX-License-Identifier: MIT
// Window timers of the Win32 backend, watched at the system's message queue: a period below
// SetTimer's 10 ms floor served by the helper thread, one tick at a time however long a handler keeps
// the thread busy, and no tick that was already waiting once KillTimer has run.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "test_driver.h"
#include "testing.h"
#include "timer_dialog.h"

using korvane::test_driver::Pump;

static WinApp g_test_app(nullptr);

namespace {

// WM_TIMER messages of timer `id` waiting in the window's queue. They are taken out to be counted
// and then dispatched, so that the timer's thread learns they were delivered.
int queued_ticks(HWND hwnd, UINT_PTR id)
{
    std::vector<MSG> waiting;
    MSG msg;
    while (PeekMessageW(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) waiting.push_back(msg);
    int n = 0;
    for (const MSG& m : waiting) {
        n += m.wParam == id ? 1 : 0;
        DispatchMessageW(&m);
    }
    return n;
}

// Waits until a tick of each timer in `ids` waits in the window's queue. The ticks looked at are
// posted back in their order: a fast timer posts its next tick only once the last one was delivered.
bool wait_for_queued_ticks(HWND hwnd, std::initializer_list<UINT_PTR> ids)
{
    for (int tries = 0; tries < 1000; ++tries) {
        std::vector<MSG> waiting;
        MSG msg;
        while (PeekMessageW(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) waiting.push_back(msg);
        bool all = true;
        for (UINT_PTR id : ids) {
            bool found = false;
            for (const MSG& m : waiting) found = found || m.wParam == id;
            all = all && found;
        }
        for (const MSG& m : waiting) PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
        if (all) return true;
        Sleep(1);
    }
    return false;
}

class Win32TimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_timer_template(); }
    void SetUp() override { ASSERT_TRUE(dlg_.Create()); }
    int ticks() const { return static_cast<int>(dlg_.m_ticks.size()); }
    TimerDialog dlg_;
};

// SetTimer's floor would give at most 50 ticks in 500 ms; the helper thread's 2 ms give several
// times that. The bound is far from both, so a loaded machine cannot make the test flip.
TEST_F(Win32TimerTest, TwoMillisecondsIsNotTheSystemsTenMillisecondFloor)
{
    ASSERT_EQ(dlg_.SetTimer(1, 2, nullptr), UINT_PTR(1));
    Pump(500);
    EXPECT_GT(ticks(), 75);
}

// A handler that blocks the thread for 25 periods leaves one tick waiting, not a queue of them.
TEST_F(Win32TimerTest, TicksCoalesceWhileTheThreadIsBusy)
{
    ASSERT_EQ(dlg_.SetTimer(1, 2, nullptr), UINT_PTR(1));
    int waiting = -1;
    dlg_.m_onTick = [&](TimerDialog& d) {
        d.m_onTick = nullptr;
        Sleep(50);
        waiting = queued_ticks(native_widget(&d), 1);
    };
    Pump(200);
    EXPECT_EQ(waiting, 1);
    EXPECT_GT(ticks(), 2);  // and it went on ticking afterwards
}

// A tick of the killed timer that already waits in the queue is not delivered, neither inside
// KillTimer nor after it, while another timer's waiting tick goes on to its handler.
TEST_F(Win32TimerTest, KillTimerDropsTheTickThatWaits)
{
    ASSERT_EQ(dlg_.SetTimer(1, 2, nullptr), UINT_PTR(1));
    ASSERT_EQ(dlg_.SetTimer(2, 2, nullptr), UINT_PTR(2));
    Pump(50);
    ASSERT_GT(ticks(), 0);
    ASSERT_TRUE(wait_for_queued_ticks(native_widget(&dlg_), {1, 2}));
    const int stopped = ticks(), other = dlg_.m_otherTicks;
    EXPECT_EQ(dlg_.KillTimer(1), TRUE);
    EXPECT_EQ(ticks(), stopped) << "a waiting tick ran inside KillTimer";
    Pump(100);
    EXPECT_EQ(ticks(), stopped);
    EXPECT_GT(dlg_.m_otherTicks, other) << "timer 2's waiting tick was dropped with timer 1's";
    EXPECT_EQ(dlg_.KillTimer(2), TRUE);
}

}  // namespace
