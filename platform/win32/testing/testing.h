// SPDX-License-Identifier: MIT
// Test-only hooks of the Win32 backend, for its tests and the benchmarks (library
// platform_test_driver, never linked into the program): the windows behind window objects and
// painting into a caller's DC (a DIB section); with the backend's message box watch point.
#pragma once

#include "../observers.h"
#include "../win32.h"

// The window the object is attached to, nullptr while it is attached to none (or for nullptr).
inline HWND native_widget(const Wnd* wnd) { return wnd ? wnd->GetNative()->hwnd : nullptr; }
// For PaintDC(target): draws into a caller's DC with whatever pen and brush it holds.
korvane::platform::PaintNative* open_paint_target(HDC__* dc);
