// SPDX-License-Identifier: MIT
// The test dialog driven as a user would drive it, for the benchmarks that
// run its periodic acquisition: clicks by control id and a count of the
// timer ticks it handled.
#pragma once

#include <QAbstractButton>

#include "KorvaneTestDlg.h"
#include "platform/qt/testing/Testing.h"  // NativeWidget(): the control's Qt widget

class TickCountingDlg : public KorvaneTestDlg {
public:
    long m_ticks = 0;

protected:
    void OnTimer(UINT_PTR nIDEvent) override
    {
        ++m_ticks;
        KorvaneTestDlg::OnTimer(nIDEvent);
    }
};

inline void Click(Dialog& dlg, int id)
{
    static_cast<QAbstractButton*>(NativeWidget(dlg.GetDlgItem(id)))->click();
}

// 查找设备, 打开, 开关: the acquisition runs on the first card found.
inline void StartAcquisition(Dialog& dlg)
{
    Click(dlg, IDC_FIND_DEVICE);
    Click(dlg, IDC_OPEN_DEVICE);
    Click(dlg, IDC_SWITCH);
}
