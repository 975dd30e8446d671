// SPDX-License-Identifier: MIT
// Window timers on Qt, watched at the Qt timers behind them: coalescing while a handler blocks the
// thread or runs a nested event loop, and no Qt timer left behind by KillTimer or the window's end.
#include <gtest/gtest.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <thread>

#include "testing.h"
#include "timer_dialog.h"

namespace {

// Qt timers registered for an owner (timer_owner); none for a null or destroyed one.
int registered_qt_timers(QObject* owner)
{
    return owner ? int(QAbstractEventDispatcher::instance()->registeredTimers(owner).size()) : 0;
}

// Watches the expiries of the Qt timers behind a window's timers, ahead of the window: for each, how
// many ticks the window had received before it.
class ExpiryWatch : public QObject {
public:
    ExpiryWatch(Wnd& wnd, const std::vector<int64_t>& ticks) : ticks_(ticks)
    {
        timer_owner(&wnd)->installEventFilter(this);
    }
    std::vector<size_t> ticks_before;
    std::function<void()> on_expiry;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            ticks_before.push_back(ticks_.size());
            if (on_expiry) on_expiry();
        }
        return false;
    }

private:
    const std::vector<int64_t>& ticks_;
};

// A timer dialog with timer 1 running at `period` and its Qt timer watched.
class QtTimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_timer_template(); }
    void start(int period)
    {
        ASSERT_TRUE(dlg_.Create());
        ASSERT_EQ(dlg_.SetTimer(1, period, nullptr), UINT_PTR(1));
        expiries_ = std::make_unique<ExpiryWatch>(dlg_, dlg_.m_ticks);
    }
    TimerDialog dlg_;
    std::unique_ptr<ExpiryWatch> expiries_;
};

// A handler that blocks the thread for 3.5 periods: the ticks that fell due arrive as one tick, and
// the next one only with the timer's next expiry (a backlog would deliver three at once). Counted
// against the expiries, not read off a clock: a stall of the thread between an expiry and its tick
// would otherwise bring two ticks within a fraction of a period of each other on a busy machine.
TEST_F(QtTimerTest, BlockingHandlerGetsOneTickAfterwards)
{
    constexpr int kPeriod = 50;
    ASSERT_NO_FATAL_FAILURE(start(kPeriod));
    ExpiryWatch& expiries = *expiries_;
    int64_t handler_end = -1;
    size_t expiries_at_handler_end = 0;
    dlg_.m_onTick = [&](TimerDialog& d) {
        if (d.m_ticks.size() != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod * 7 / 2));
        handler_end = now_ms();
        expiries_at_handler_end = expiries.ticks_before.size();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return expiries_at_handler_end != 0 && expiries.ticks_before.size() >= expiries_at_handler_end + 2; },
        5000));
    EXPECT_GE(dlg_.m_ticks[1], handler_end);
    // Ticks the window had at the two expiries after the handler: the first alone, then one more.
    EXPECT_EQ(expiries.ticks_before[expiries_at_handler_end], size_t(1));
    EXPECT_EQ(expiries.ticks_before[expiries_at_handler_end + 1], size_t(2));
    EXPECT_TRUE(dlg_.KillTimer(1));
}

// A handler that runs a nested event loop over three expiries of its timer is not entered again
// meanwhile, and the ticks that fell due arrive as one tick as soon as it returns: before the timer
// expires once more, i.e. less than a period after the handler, where a dropped tick would leave
// the next one a whole period late. The bound is an order of events, not a clock reading, so load
// cannot break it: the loop ends right after an expiry, the tick is posted as the handler returns,
// and the event loop sends what was posted before it looks at its timers again (glib's dispatcher
// and Qt's own alike), so even a stall longer than the period leaves the tick ahead of the next
// expiry. The waits only end a failing run; they are long so that a slow run is not one.
TEST_F(QtTimerTest, HandlerWithNestedLoopIsNotReentered)
{
    constexpr int kPeriod = 200;
    ASSERT_NO_FATAL_FAILURE(start(kPeriod));
    ExpiryWatch& expiries = *expiries_;
    size_t ticks_during_handler = 0, expiries_during_handler = 0, expiries_at_handler_end = 0;
    dlg_.m_onTick = [&](TimerDialog& d) {
        if (d.m_ticks.size() != 1) return;
        const size_t first = expiries.ticks_before.size();
        QEventLoop loop;
        expiries.on_expiry = [&] {
            if (expiries.ticks_before.size() == first + 3) loop.quit();
        };
        QTimer::singleShot(kPeriod * 50, &loop, &QEventLoop::quit);  // should the timer not fall due
        loop.exec();
        expiries.on_expiry = nullptr;
        ticks_during_handler = d.m_ticks.size() - 1;
        expiries_at_handler_end = expiries.ticks_before.size();
        expiries_during_handler = expiries_at_handler_end - first;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return expiries_at_handler_end != 0 && expiries.ticks_before.size() > expiries_at_handler_end; },
        kPeriod * 60));
    EXPECT_EQ(expiries_during_handler, size_t(3));
    EXPECT_EQ(ticks_during_handler, size_t(0));
    EXPECT_EQ(dlg_.m_maxDepth, 1);
    // Ticks the window had when the timer next expired: the first, and the one for the handler's time.
    EXPECT_EQ(expiries.ticks_before[expiries_at_handler_end], size_t(2));
}

// A Qt timer left behind would wake the thread every period for nothing.
TEST_F(QtTimerTest, NoQtTimerOutlivesKillTimerOrTheWindow)
{
    ASSERT_TRUE(dlg_.Create());
    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));
    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));  // a restart replaces the Qt timer
    EXPECT_EQ(registered_qt_timers(timer_owner(&dlg_)), 1);
    EXPECT_EQ(dlg_.KillTimer(1), TRUE);
    EXPECT_EQ(registered_qt_timers(timer_owner(&dlg_)), 0);

    ASSERT_EQ(dlg_.SetTimer(1, 5, nullptr), UINT_PTR(1));
    const QPointer<QObject> owner = timer_owner(&dlg_);
    EXPECT_EQ(registered_qt_timers(owner), 1);
    dlg_.DestroyWindow();
    EXPECT_EQ(registered_qt_timers(owner), 0);
}

}  // namespace
