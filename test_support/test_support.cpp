// SPDX-License-Identifier: MIT
// The test dialog driven as a user would: shown, clicked, its card opened, its acquisition run and
// its ticks counted.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>

namespace test_support {

void TickCountingDlg::OnTimer(UINT_PTR nIDEvent)
{
    ++m_nTicks;
    m_timerIds.insert(nIDEvent);
    KorvaneTestDlg::OnTimer(nIDEvent);
}

std::unique_ptr<TickCountingDlg> ShowDialog()
{
    auto dlg = std::make_unique<TickCountingDlg>();
    if (!dlg->Create(nullptr) || !test_driver::WaitUntilShown(dlg.get())) return nullptr;
    return dlg;
}

void Click(Wnd& dialog, int id)
{
    if (dialog.GetDlgItem(id) == nullptr) {
        std::fprintf(stderr, "test_support::Click: the dialog has no control %d\n", id);
        std::abort();
    }
    test_driver::Click(&dialog, id);
}

void OpenFirstCard(Wnd& dialog)
{
    Click(dialog, IDC_FIND_DEVICE);
    Click(dialog, IDC_OPEN_DEVICE);
}

void StartAcquisition(Wnd& dialog)
{
    OpenFirstCard(dialog);
    Click(dialog, IDC_SWITCH);
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds)
{
    for (int waited = 0; !done() && waited < milliseconds; waited += 5) test_driver::Pump(5);
    return done();
}

bool WaitForTicks(const TickCountingDlg& dlg, long ticks, int milliseconds)
{
    const long target = dlg.m_nTicks + ticks;
    return PumpUntil([&] { return dlg.m_nTicks >= target; }, milliseconds);
}

}  // namespace test_support
