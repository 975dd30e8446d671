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

// Qt timers registered for an owner (TimerOwner); none for a null or destroyed one.
int RegisteredQtTimers(QObject* owner)
{
    return owner ? int(QAbstractEventDispatcher::instance()->registeredTimers(owner).size()) : 0;
}

// Watches the expiries of the Qt timers behind a window's timers, ahead of the window: for each, how
// many ticks the window had received before it.
class ExpiryWatch : public QObject {
public:
    ExpiryWatch(Wnd& wnd, const std::vector<int64_t>& ticks) : m_ticks(ticks)
    {
        TimerOwner(&wnd)->installEventFilter(this);
    }
    std::vector<size_t> m_ticksBefore;
    std::function<void()> m_onExpiry;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            m_ticksBefore.push_back(m_ticks.size());
            if (m_onExpiry) m_onExpiry();
        }
        return false;
    }

private:
    const std::vector<int64_t>& m_ticks;
};

// A timer dialog with timer 1 running at `period` and its Qt timer watched.
class QtTimerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTimerTemplate(); }
    void Start(int period)
    {
        ASSERT_TRUE(m_dlg.Create());
        ASSERT_EQ(m_dlg.SetTimer(1, period, nullptr), UINT_PTR(1));
        m_expiries = std::make_unique<ExpiryWatch>(m_dlg, m_dlg.m_ticks);
    }
    TimerDialog m_dlg;
    std::unique_ptr<ExpiryWatch> m_expiries;
};

// A handler that blocks the thread for 3.5 periods: the ticks that fell due arrive as one tick, and
// the next one only with the timer's next expiry (a backlog would deliver three at once). Counted
// against the expiries, not read off a clock: a stall of the thread between an expiry and its tick
// would otherwise bring two ticks within a fraction of a period of each other on a busy machine.
TEST_F(QtTimerTest, BlockingHandlerGetsOneTickAfterwards)
{
    constexpr int kPeriod = 50;
    ASSERT_NO_FATAL_FAILURE(Start(kPeriod));
    ExpiryWatch& expiries = *m_expiries;
    int64_t handlerEnd = -1;
    size_t expiriesAtHandlerEnd = 0;
    m_dlg.m_onTick = [&](TimerDialog& d) {
        if (d.m_ticks.size() != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod * 7 / 2));
        handlerEnd = NowMs();
        expiriesAtHandlerEnd = expiries.m_ticksBefore.size();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return expiriesAtHandlerEnd != 0 && expiries.m_ticksBefore.size() >= expiriesAtHandlerEnd + 2; }, 5000));
    EXPECT_GE(m_dlg.m_ticks[1], handlerEnd);
    // Ticks the window had at the two expiries after the handler: the first alone, then one more.
    EXPECT_EQ(expiries.m_ticksBefore[expiriesAtHandlerEnd], size_t(1));
    EXPECT_EQ(expiries.m_ticksBefore[expiriesAtHandlerEnd + 1], size_t(2));
    EXPECT_TRUE(m_dlg.KillTimer(1));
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
    ASSERT_NO_FATAL_FAILURE(Start(kPeriod));
    ExpiryWatch& expiries = *m_expiries;
    size_t ticksDuringHandler = 0, expiriesDuringHandler = 0, expiriesAtHandlerEnd = 0;
    m_dlg.m_onTick = [&](TimerDialog& d) {
        if (d.m_ticks.size() != 1) return;
        const size_t first = expiries.m_ticksBefore.size();
        QEventLoop loop;
        expiries.m_onExpiry = [&] {
            if (expiries.m_ticksBefore.size() == first + 3) loop.quit();
        };
        QTimer::singleShot(kPeriod * 50, &loop, &QEventLoop::quit);  // should the timer not fall due
        loop.exec();
        expiries.m_onExpiry = nullptr;
        ticksDuringHandler = d.m_ticks.size() - 1;
        expiriesAtHandlerEnd = expiries.m_ticksBefore.size();
        expiriesDuringHandler = expiriesAtHandlerEnd - first;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return expiriesAtHandlerEnd != 0 && expiries.m_ticksBefore.size() > expiriesAtHandlerEnd; },
        kPeriod * 60));
    EXPECT_EQ(expiriesDuringHandler, size_t(3));
    EXPECT_EQ(ticksDuringHandler, size_t(0));
    EXPECT_EQ(m_dlg.m_maxDepth, 1);
    // Ticks the window had when the timer next expired: the first, and the one for the handler's time.
    EXPECT_EQ(expiries.m_ticksBefore[expiriesAtHandlerEnd], size_t(2));
}

// A Qt timer left behind would wake the thread every period for nothing.
TEST_F(QtTimerTest, NoQtTimerOutlivesKillTimerOrTheWindow)
{
    ASSERT_TRUE(m_dlg.Create());
    ASSERT_EQ(m_dlg.SetTimer(1, 5, nullptr), UINT_PTR(1));
    ASSERT_EQ(m_dlg.SetTimer(1, 5, nullptr), UINT_PTR(1));  // a restart replaces the Qt timer
    EXPECT_EQ(RegisteredQtTimers(TimerOwner(&m_dlg)), 1);
    EXPECT_EQ(m_dlg.KillTimer(1), TRUE);
    EXPECT_EQ(RegisteredQtTimers(TimerOwner(&m_dlg)), 0);

    ASSERT_EQ(m_dlg.SetTimer(1, 5, nullptr), UINT_PTR(1));
    const QPointer<QObject> owner = TimerOwner(&m_dlg);
    EXPECT_EQ(RegisteredQtTimers(owner), 1);
    m_dlg.DestroyWindow();
    EXPECT_EQ(RegisteredQtTimers(owner), 0);
}

}  // namespace
