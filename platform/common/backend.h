// SPDX-License-Identifier: MIT
// What the neutral code asks of the backend.
#pragma once

#include <cstdint>

#include "../platform_types.h"

class Wnd;

namespace korvane::platform {

// The resource behind the icon handle is being replaced: drop whatever the backend made of it.
void ForgetCachedIcon(HICON icon);
// The executable's file name without folder and extension ("KorvaneTest").
const char* ExecutableBaseName();
// The client area of the object's native window as {0, 0, width, height}; empty without one.
Rect NativeClientRect(const Wnd& wnd);
// The system's high-resolution clock: counts per second, and the count now.
int64_t SystemCounterFrequency();
int64_t SystemCounter();

}  // namespace korvane::platform
