// SPDX-License-Identifier: MIT
// Watch point of the Win32 backend: its message boxes call an observer when one is set (nothing
// otherwise). Only tests and benchmarks set it, through platform/win32/testing.
#pragma once

#include <functional>

#include "win32.h"

// Called once each message box is showing, from inside its modal loop, with the box's window. The
// observer may close it at once (PostMessageW(box, WM_COMMAND, IDOK, 0)) or later. nullptr removes
// the observer.
using MessageBoxObserver = std::function<void(HWND box)>;
void set_message_box_observer(MessageBoxObserver observer);
