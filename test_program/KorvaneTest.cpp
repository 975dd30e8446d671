// SPDX-License-Identifier: MIT
// The one application object: the program's resources, and the test dialog as its whole life.
#include "KorvaneTest.h"

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"

BEGIN_MESSAGE_MAP(KorvaneTestApp, WinApp)
ON_COMMAND(ID_HELP, &WinApp::OnHelp)
END_MESSAGE_MAP()

// No application name: message boxes then take the executable's name.
KorvaneTestApp::KorvaneTestApp() : WinApp(nullptr) {}

KorvaneTestApp::~KorvaneTestApp() = default;

// The modal run of the test dialog is the program's whole life; returning
// FALSE ends it without a message loop of its own.
BOOL KorvaneTestApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();

    KorvaneTestDlg dlg;
    m_pMainWnd = &dlg;
    const INT_PTR nResponse = dlg.DoModal();
    static_cast<void>(nResponse);
    return FALSE;
}

// The program's resources, in place before the platform's entry routine
// runs, like the resource section of an executable.
static const bool kResourcesRegistered = (RegisterKorvaneTestResources(), true);

// The one application object; the platform's entry routine runs it.
KorvaneTestApp theApp;
