// SPDX-License-Identifier: MIT
// The Win32 backend's test hooks: painting into a caller's DC.
#include "testing.h"

korvane::platform::PaintNative* open_paint_target(HDC__* dc)
{
    auto* n = new korvane::platform::PaintNative;
    n->foreign = dc;
    return n;
}
