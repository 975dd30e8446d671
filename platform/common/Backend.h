// SPDX-License-Identifier: MIT
// What the neutral code asks of the backend.
#pragma once

#include "../PlatformTypes.h"

namespace platform_detail {

// The resource behind the icon handle is being replaced: drop whatever the backend made of it.
void ForgetCachedIcon(HICON icon);
// The executable's file name without folder and extension ("KorvaneTest").
const char* ExecutableBaseName();

}  // namespace platform_detail
