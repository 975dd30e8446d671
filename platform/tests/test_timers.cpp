// SPDX-License-Identifier: MIT
// Window timers: coalescing while a handler runs, ticks during message boxes, stopping.
#include <QtCore/QAbstractEventDispatcher>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include <chrono>
#include <functional>
#include <thread>

#include "Platform.h"
#include "Testing.h"

void RegisterTimerTemplate();  // TimerTemplate.cpp: dialog 7400 with push button 1001

namespace {

constexpr int kTemplate = 7400;


class TimerDialog : public Dialog {
 public:
  TimerDialog() : Dialog(kTemplate) {}
  std::vector<qint64> m_ticks;  // arrival times in ms on m_clock
  QElapsedTimer m_clock;
  int m_depth = 0, m_maxDepth = 0;
  std::function<void(TimerDialog&)> m_onFirstTick;  // may destroy the window
  std::function<void()> m_onButton;

  afx_msg void OnTimer(UINT_PTR id) override {
    QCOMPARE(id, UINT_PTR(1));
    m_ticks.push_back(m_clock.elapsed());
    ++m_depth;
    m_maxDepth = std::max(m_maxDepth, m_depth);
    if (m_ticks.size() == 1 && m_onFirstTick) m_onFirstTick(*this);
    --m_depth;
    Dialog::OnTimer(id);
  }
  afx_msg void OnButton() {
    if (m_onButton) m_onButton();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TimerDialog, Dialog)
  ON_WM_TIMER()
  ON_BN_CLICKED(1001, &TimerDialog::OnButton)
END_MESSAGE_MAP()

// Qt timers registered for an owner (TimerOwner); none for a null or destroyed one.
int RegisteredQtTimers(QObject* owner) {
  return owner ? int(QAbstractEventDispatcher::instance()->registeredTimers(owner).size()) : 0;
}

// Watches the expiries of the Qt timers behind a window's timers, ahead of the window: for each, how
// many ticks the window had received before it.
class ExpiryWatch : public QObject {
 public:
  ExpiryWatch(Wnd& wnd, const std::vector<qint64>& ticks) : m_ticks(ticks) {
    TimerOwner(&wnd)->installEventFilter(this);
  }
  std::vector<size_t> m_ticksBefore;
  std::function<void()> m_onExpiry;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) {
      m_ticksBefore.push_back(m_ticks.size());
      if (m_onExpiry) m_onExpiry();
    }
    return false;
  }

 private:
  const std::vector<qint64>& m_ticks;
};

}  // namespace

class TimerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { RegisterTimerTemplate(); }
  void cleanup() { SetMessageBoxObserver(nullptr); }

  // A handler that blocks the thread for 3.5 periods: the ticks that fell due arrive as one tick, and
  // the next one only with the timer's next expiry (a backlog would deliver three at once). Counted
  // against the expiries, not read off a clock: a stall of the thread between an expiry and its tick
  // would otherwise bring two ticks within a fraction of a period of each other on a busy machine.
  void blockingHandlerGetsOneTickAfterwards() {
    constexpr int kPeriod = 50;
    TimerDialog dialog;
    QVERIFY(dialog.Create());
    dialog.m_clock.start();
    QCOMPARE(dialog.SetTimer(1, kPeriod, nullptr), UINT_PTR(1));
    ExpiryWatch expiries(dialog, dialog.m_ticks);
    qint64 handlerEnd = -1;
    size_t expiriesAtHandlerEnd = 0;
    dialog.m_onFirstTick = [&](TimerDialog& d) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod * 7 / 2));
      handlerEnd = d.m_clock.elapsed();
      expiriesAtHandlerEnd = expiries.m_ticksBefore.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(expiriesAtHandlerEnd != 0 && expiries.m_ticksBefore.size() >= expiriesAtHandlerEnd + 2,
                             5000);
    QVERIFY(dialog.m_ticks[1] >= handlerEnd);
    // Ticks the window had at the two expiries after the handler: the first alone, then one more.
    QCOMPARE(expiries.m_ticksBefore[expiriesAtHandlerEnd], size_t(1));
    QCOMPARE(expiries.m_ticksBefore[expiriesAtHandlerEnd + 1], size_t(2));
    QVERIFY(dialog.KillTimer(1));
  }

  // A handler that runs a nested event loop over three expiries of its timer is not entered again
  // meanwhile, and the ticks that fell due arrive as one tick as soon as it returns: before the timer
  // expires once more, i.e. less than a period after the handler, where a dropped tick would leave
  // the next one a whole period late. The bound is an order of events, not a clock reading, so load
  // cannot break it: the loop ends right after an expiry, the tick is posted as the handler returns,
  // and the event loop sends what was posted before it looks at its timers again (glib's dispatcher
  // and Qt's own alike), so even a stall longer than the period leaves the tick ahead of the next
  // expiry. The waits only end a failing run; they are long so that a slow run is not one.
  void handlerWithNestedLoopIsNotReentered() {
    constexpr int kPeriod = 200;
    TimerDialog dialog;
    QVERIFY(dialog.Create());
    dialog.m_clock.start();
    QCOMPARE(dialog.SetTimer(1, kPeriod, nullptr), UINT_PTR(1));
    ExpiryWatch expiries(dialog, dialog.m_ticks);
    size_t ticksDuringHandler = 0, expiriesDuringHandler = 0, expiriesAtHandlerEnd = 0;
    dialog.m_onFirstTick = [&](TimerDialog& d) {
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
    QTRY_VERIFY_WITH_TIMEOUT(expiriesAtHandlerEnd != 0 && expiries.m_ticksBefore.size() > expiriesAtHandlerEnd,
                             kPeriod * 60);
    QCOMPARE(expiriesDuringHandler, size_t(3));
    QCOMPARE(ticksDuringHandler, size_t(0));
    QCOMPARE(dialog.m_maxDepth, 1);
    // Ticks the window had when the timer next expired: the first, and the one for the handler's time.
    QCOMPARE(expiries.m_ticksBefore[expiriesAtHandlerEnd], size_t(2));
  }

  // While a message box opened by a button handler runs its modal loop, ticks keep arriving.
  void ticksArriveDuringAMessageBox() {
    TimerDialog dialog;
    QVERIFY(dialog.Create());
    dialog.m_clock.start();
    size_t ticksWhenShown = 0;
    bool closedByTicks = false;
    SetMessageBoxObserver([&](QMessageBox* box) {
      ticksWhenShown = dialog.m_ticks.size();
      auto* poll = new QTimer(box);
      QElapsedTimer waited;
      waited.start();
      QObject::connect(poll, &QTimer::timeout, box, [&, box, poll, waited] {
        if (dialog.m_ticks.size() >= ticksWhenShown + 3) {
          closedByTicks = true;
          box->accept();
        } else if (waited.elapsed() > 3000) {
          box->accept();
        }
        (void)poll;
      });
      poll->start(5);
    });
    bool boxDone = false;
    dialog.m_onButton = [&] {
      dialog.MessageBox("running");
      boxDone = true;
    };
    dialog.SetTimer(1, 10, nullptr);
    static_cast<QAbstractButton*>(NativeWidget(dialog.GetDlgItem(1001)))->click();
    QVERIFY(boxDone);
    QVERIFY(closedByTicks);
  }

  void settingAndStopping() {
    TimerDialog dialog;
    QCOMPARE(dialog.SetTimer(1, 10, nullptr), UINT_PTR(0));  // no window yet
    QVERIFY(dialog.Create());
    int callback = 0;
    QCOMPARE(dialog.SetTimer(1, 10, &callback), UINT_PTR(0));  // callbacks are not supported
    QCOMPARE(dialog.KillTimer(1), FALSE);
    dialog.m_clock.start();
    QCOMPARE(dialog.SetTimer(1, 5, nullptr), UINT_PTR(1));
    QCOMPARE(dialog.SetTimer(1, 5, nullptr), UINT_PTR(1));  // restarts the same timer
    QTRY_VERIFY(dialog.m_ticks.size() >= 2);
    QCOMPARE(RegisteredQtTimers(TimerOwner(&dialog)), 1);
    QCOMPARE(dialog.KillTimer(1), TRUE);
    // A Qt timer left behind would wake the thread every period for nothing.
    QCOMPARE(RegisteredQtTimers(TimerOwner(&dialog)), 0);
    const size_t stopped = dialog.m_ticks.size();
    QTest::qWait(30);
    QCOMPARE(dialog.m_ticks.size(), stopped);

    dialog.SetTimer(1, 5, nullptr);
    const QPointer<QObject> owner = TimerOwner(&dialog);
    QCOMPARE(RegisteredQtTimers(owner), 1);
    dialog.DestroyWindow();  // timers end with the window
    QCOMPARE(RegisteredQtTimers(owner), 0);
    const size_t destroyed = dialog.m_ticks.size();
    QTest::qWait(30);
    QCOMPARE(dialog.m_ticks.size(), destroyed);
    QCOMPARE(dialog.KillTimer(1), FALSE);
  }

  // A tick handler that destroys its own window ends the timer from inside its delivery; nothing of
  // the timer is touched afterwards (the sanitizer build catches a use after free here).
  void handlerThatDestroysItsWindow() {
    TimerDialog dialog;
    QVERIFY(dialog.Create());
    dialog.m_onFirstTick = [](TimerDialog& d) { d.DestroyWindow(); };
    dialog.m_clock.start();
    dialog.SetTimer(1, 5, nullptr);
    QTRY_COMPARE(dialog.m_ticks.size(), size_t(1));
    QTest::qWait(30);
    QCOMPARE(dialog.m_ticks.size(), size_t(1));
    QVERIFY(!NativeWidget(&dialog));
    QCOMPARE(dialog.KillTimer(1), FALSE);
  }
};

QTEST_MAIN(TimerTest)
#include "test_timers.moc"
