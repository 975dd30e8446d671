// SPDX-License-Identifier: MIT
// The Win32 backend's test hooks: painting into a caller's DC.
#include "testing.h"

platform_detail::PaintNative* open_paint_target(HDC__* dc)
{
    auto* n = new platform_detail::PaintNative;
    n->foreign = dc;
    return n;
}
