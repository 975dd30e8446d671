// SPDX-License-Identifier: MIT
// The test dialog driven as a user would: shown, clicked, its card opened, its acquisition run and
// its ticks counted.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>

namespace korvane::test_support {

// Works the dialog through clicks and the event loop: show_dialog comes first, the card helpers
// build on click_control, and wait_for_ticks builds on pump_until, watching the count that OnTimer
// advances.
void TickCountingDlg::OnTimer(UINT_PTR nIDEvent)
{
    ++m_nTicks;
    m_timerIds.insert(nIDEvent);
    KorvaneTestDlg::OnTimer(nIDEvent);
}

std::unique_ptr<TickCountingDlg> show_dialog()
{
    auto dlg = std::make_unique<TickCountingDlg>();
    if (!dlg->Create(nullptr) || !test_driver::WaitUntilShown(dlg.get())) return nullptr;
    return dlg;
}

void click_control(Wnd& dialog, int id)
{
    if (dialog.GetDlgItem(id) == nullptr) {
        std::fprintf(stderr, "test_support::Click: the dialog has no control %d\n", id);
        std::abort();
    }
    test_driver::Click(&dialog, id);
}

void open_first_card(Wnd& dialog)
{
    click_control(dialog, IDC_FIND_DEVICE);
    click_control(dialog, IDC_OPEN_DEVICE);
}

void start_acquisition(Wnd& dialog)
{
    open_first_card(dialog);
    click_control(dialog, IDC_SWITCH);
}

bool pump_until(const std::function<bool()>& done, int milliseconds)
{
    // Time is counted in slices of 5 ms: a limit of 12 pumps at 0, 5 and 10, so three times. A
    // limit of 0 only evaluates done().
    for (int waited = 0; !done() && waited < milliseconds; waited += 5) test_driver::Pump(5);
    // Asked once more because the last slice may have met the condition.
    return done();
}

bool wait_for_ticks(const TickCountingDlg& dlg, long ticks, int milliseconds)
{
    // Relative to the count now: at 7 ticks, a request for 3 waits for 10.
    const long target = dlg.m_nTicks + ticks;
    return pump_until([&] { return dlg.m_nTicks >= target; }, milliseconds);
}

}  // namespace korvane::test_support
