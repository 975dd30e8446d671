// SPDX-License-Identifier: MIT
// The test dialog (template 102): the waveform view on the left, one button
// per card test on the right, and a switch for the periodic acquisition.
// Also the About box (template 100).
#pragma once

#include <cstdint>

#include "MyDAQCard.h"
#include "ViewStatic.h"
#include "platform/platform.h"
#include "resource.h"

class KorvaneTestDlg : public Dialog {
public:
    explicit KorvaneTestDlg(Wnd* pParent = nullptr);
    ~KorvaneTestDlg() override;

    enum { IDD = IDD_KORVANETEST_DIALOG };

    // Dialog data. Destroyed in reverse order: the card binding (and with it
    // the library) goes before the view.
    ViewStatic m_view;
    int32_t m_bSwitch;  // exchanged with check box 1008: 1 while stopped, 0 while acquiring
    HICON m_hIcon;
    MyDAQCard m_card;

protected:
    void DoDataExchange(DataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint() override;
    HICON OnQueryDragIcon();
    void OnFindDevice();
    void OnOpenDevice();
    void OnCloseDevice();
    void OnReadChannel2();
    void OnReadChannel3();
    void OnSpeedTest();
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnSwitch();
    DECLARE_MESSAGE_MAP()
};

class AboutDlg : public Dialog {
public:
    AboutDlg();
    ~AboutDlg() override;

    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(DataExchange* pDX) override;
    DECLARE_MESSAGE_MAP()
};
