// SPDX-License-Identifier: MIT
// The dialog tests' dialog on template 7300 (test_templates.h), and their application object, which
// counts the help commands that reach it.
#pragma once

#include <functional>
#include <vector>

#include "test_templates.h"
#include "platform.h"

class TestApp : public WinApp {
public:
    int m_helpCalls = 0;
    void OnHelpCounted() { ++m_helpCalls; }
    DECLARE_MESSAGE_MAP()
};
extern TestApp theApp;

class KeysDialog : public Dialog {
public:
    KeysDialog() : Dialog(kKeysTemplate) {}
    StaticControl m_view;
    int m_bSwitch = 0;
    int m_bOption = 0;
    int m_findClicks = 0;
    int m_switchClicks = 0;
    bool m_switchCheckedInHandler = false;  // the box's state when the click reached the handler
    int m_saveExchanges = 0;
    std::vector<UINT> m_sysCommands;
    std::function<void(KeysDialog&)> m_onInit;

    void DoDataExchange(DataExchange* pDX) override;
    BOOL OnInitDialog() override;
    afx_msg void OnFind() { ++m_findClicks; }
    afx_msg void OnSwitch();
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// Runs `action` from the modal loop once it runs, then ends the dialog with 99 if the action (and
// what it queued) did not end it within 100 ms; returns DoModal's result.
INT_PTR run_modal(KeysDialog& dialog, std::function<void(KeysDialog&)> action);
