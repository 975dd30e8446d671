// SPDX-License-Identifier: MIT
// Window timers of the Win32 backend: a period below SetTimer's 10 ms floor served by the helper
// thread, one tick at a time however long a handler keeps the thread busy, ticks under a message
// box, and nothing after KillTimer or the window's end.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "Platform.h"
#include "Testing.h"

void RegisterTimerTemplate();

static WinApp g_testApp(nullptr);

namespace {

constexpr int kTemplate = 7400;

class TimerDialog : public Dialog {
 public:
  TimerDialog() : Dialog(kTemplate) {}
  int m_ticks = 0, m_otherTicks = 0;  // of timer 1, of timer 2
  std::function<void()> m_onTick, m_onButton;

  afx_msg void OnTimer(UINT_PTR id) override {
    m_otherTicks += id == 2;
    if (id != 1) return;
    ++m_ticks;
    if (m_onTick) m_onTick();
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

// Runs the thread's messages for about that long.
void Pump(WinDWORD milliseconds) {
  const WinDWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < milliseconds) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

// WM_TIMER messages of timer `id` waiting in the window's queue. They are taken out to be counted
// and then dispatched, so that the timer's thread learns they were delivered.
int QueuedTicks(HWND hwnd, UINT_PTR id) {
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
bool WaitForQueuedTicks(HWND hwnd, std::initializer_list<UINT_PTR> ids) {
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
  static void SetUpTestSuite() { RegisterTimerTemplate(); }
  void SetUp() override { ASSERT_TRUE(m_dlg.Create()); }
  TimerDialog m_dlg;
};

// SetTimer's floor would give at most 50 ticks in 500 ms; the helper thread's 2 ms give several
// times that. The bound is far from both, so a loaded machine cannot make the test flip.
TEST_F(Win32TimerTest, TwoMillisecondsIsNotTheSystemsTenMillisecondFloor) {
  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  Pump(500);
  EXPECT_GT(m_dlg.m_ticks, 75);
}

// A handler that blocks the thread for 25 periods leaves one tick waiting, not a queue of them.
TEST_F(Win32TimerTest, TicksCoalesceWhileTheThreadIsBusy) {
  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  int waiting = -1;
  m_dlg.m_onTick = [&] {
    m_dlg.m_onTick = nullptr;
    Sleep(50);
    waiting = QueuedTicks(NativeWidget(&m_dlg), 1);
  };
  Pump(200);
  EXPECT_EQ(waiting, 1);
  EXPECT_GT(m_dlg.m_ticks, 2);  // and it went on ticking afterwards
}

// The message box's own modal loop dispatches the ticks; the box closes itself once three arrived.
TEST_F(Win32TimerTest, TicksArriveUnderAMessageBox) {
  int ticksWhenShown = -1;
  bool closedByTicks = false;
  HWND shownBox = nullptr;
  SetMessageBoxObserver([&](HWND box) {
    shownBox = box;
    ticksWhenShown = m_dlg.m_ticks;
  });
  m_dlg.m_onTick = [&] {
    if (shownBox && m_dlg.m_ticks >= ticksWhenShown + 3 && !closedByTicks) {
      closedByTicks = true;
      PostMessageW(shownBox, WM_COMMAND, IDOK, 0);
    }
  };
  m_dlg.m_onButton = [&] { m_dlg.MessageBox("running"); };
  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  // A safety net should the ticks not come: the box goes after 3 s anyway, and the test fails.
  const WinUINT_PTR net = SetTimer(nullptr, 0, 3000, nullptr);
  SendMessageW(GetDlgItem(NativeWidget(&m_dlg), 1001), BM_CLICK, 0, 0);
  KillTimer(nullptr, net);
  SetMessageBoxObserver(nullptr);
  EXPECT_NE(shownBox, nullptr);
  EXPECT_TRUE(closedByTicks);
}

// Stopping: nothing from KillTimer on (not even a tick posted just before it, neither after
// KillTimer nor inside it), while another timer's tick that waited goes on to its handler and that
// timer keeps ticking; nothing after the window ends; a restart with the same id keeps one timer.
TEST_F(Win32TimerTest, KillTimerAndTheWindowsEndStopTheTicks) {
  EXPECT_EQ(m_dlg.KillTimer(1), FALSE);
  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  ASSERT_EQ(m_dlg.SetTimer(2, 2, nullptr), UINT_PTR(2));
  Pump(50);
  ASSERT_GT(m_dlg.m_ticks, 0);
  ASSERT_TRUE(WaitForQueuedTicks(NativeWidget(&m_dlg), {1, 2}));
  const int stopped = m_dlg.m_ticks, other = m_dlg.m_otherTicks;
  EXPECT_EQ(m_dlg.KillTimer(1), TRUE);
  EXPECT_EQ(m_dlg.m_ticks, stopped) << "a waiting tick ran inside KillTimer";
  Pump(100);
  EXPECT_EQ(m_dlg.m_ticks, stopped);
  EXPECT_GT(m_dlg.m_otherTicks, other + 1) << "timer 2 stopped with timer 1";
  EXPECT_EQ(m_dlg.KillTimer(2), TRUE);

  ASSERT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(1));
  Pump(30);
  HWND hwnd = NativeWidget(&m_dlg);
  m_dlg.DestroyWindow();
  EXPECT_FALSE(IsWindow(hwnd));
  const int destroyed = m_dlg.m_ticks;
  Pump(50);
  EXPECT_EQ(m_dlg.m_ticks, destroyed);
  EXPECT_EQ(m_dlg.SetTimer(1, 2, nullptr), UINT_PTR(0));  // no window, no timer
}

}  // namespace
