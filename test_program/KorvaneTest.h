// SPDX-License-Identifier: MIT
// KorvaneTestApp, the program's application object.
// This folder depends on the platform layer's interface (platform/, with its Qt 6 or
// Win32 backend) and on the card library's public header only.
//
// KorvaneTest, the bench test program of the Korvane card: the application
// object, whose InitInstance runs the test dialog as the program's only window.
#pragma once

#include "platform/platform.h"

class KorvaneTestApp : public WinApp {
public:
    KorvaneTestApp();
    ~KorvaneTestApp() override;

    BOOL InitInstance() override;

protected:
    DECLARE_MESSAGE_MAP()
};
