// SPDX-License-Identifier: MIT
// Hooks of the Win32 backend for tests and benchmarks: the windows behind window objects, painting
// into a caller's DC (a DIB section), and watching message boxes.
#pragma once

#include <functional>

#include "Win32.h"

// Wnd::GetWidget(): the window the object is attached to, nullptr while it is attached to none.
inline HWND NativeWidgetOf(const Wnd* wnd) { return wnd ? wnd->GetNative()->hwnd : nullptr; }
// PaintDC(HDC__*): draws into a caller's DC with whatever pen and brush it holds.
platform_detail::PaintNative* OpenPaintTarget(HDC__* dc);

// Called once each message box is showing, from inside its modal loop, with the box's window. The
// observer may close it at once (PostMessageW(box, WM_COMMAND, IDOK, 0)) or later. nullptr removes
// the observer.
using MessageBoxObserver = std::function<void(HWND box)>;
void SetMessageBoxObserver(MessageBoxObserver observer);
