// SPDX-License-Identifier: MIT
// The dialog tests' dialog and application object: their message maps, data exchange and handlers.
#include "keys_dialog.h"

#include <memory>

#include "test_driver.h"

// Runs a test's action inside a real modal loop and records what the dialog's handlers see
// meanwhile. RunModal hangs a hook on the dialog, OnInitDialog calls it, and the hook only queues
// the action, which therefore runs once the loop dispatches queued calls.
BEGIN_MESSAGE_MAP(TestApp, WinApp)
ON_COMMAND(ID_HELP, &TestApp::OnHelpCounted)
END_MESSAGE_MAP()
TestApp theApp;

BEGIN_MESSAGE_MAP(KeysDialog, Dialog)
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(1001, &KeysDialog::OnFind)
ON_BN_CLICKED(1008, &KeysDialog::OnSwitch)
END_MESSAGE_MAP()

void KeysDialog::DoDataExchange(DataExchange* pDX)
{
    Dialog::DoDataExchange(pDX);
    // Counts the exchanges from the controls into the members, not those that fill the controls.
    if (pDX->m_bSaveAndValidate) ++m_saveExchanges;
    DDX_Control(pDX, 1000, m_view);
    DDX_Check(pDX, 1006, m_bOption);
    DDX_Check(pDX, 1008, m_bSwitch);
}

BOOL KeysDialog::OnInitDialog()
{
    Dialog::OnInitDialog();
    if (m_onInit) m_onInit(*this);
    return TRUE;
}

void KeysDialog::OnSwitch()
{
    ++m_switchClicks;
    m_switchCheckedInHandler = IsDlgButtonChecked(1008) == BST_CHECKED;
}

void KeysDialog::OnSysCommand(UINT nID, LPARAM lParam)
{
    m_sysCommands.push_back(nID);
    // The mask drops the low four bits, so 0x10 to 0x1F all stop here, recorded but not passed to
    // the base class.
    if ((nID & 0xFFF0) == 0x10) return;  // the program's own command
    Dialog::OnSysCommand(nID, lParam);
}

INT_PTR run_modal(KeysDialog& dialog, std::function<void(KeysDialog&)> action)
{
    // The calls queued here may come after the run has ended: they then leave the dialog alone.
    auto running = std::make_shared<bool>(true);
    dialog.m_onInit = [action, running](KeysDialog& d) {
        korvane::test_driver::Later(0, [&d, action, running] {
            if (!*running) return;
            action(d);
            korvane::test_driver::Later(100, [&d, running] {
                if (*running && d.IsModalRunning()) d.EndDialog(99);
            });
        });
    };
    const INT_PTR result = dialog.DoModal();
    *running = false;
    return result;
}
