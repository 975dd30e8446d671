// SPDX-License-Identifier: MIT
// Our dialog platform: application, dialogs, controls, painting, timers, modules. This folder depends on Qt 6 only and knows nothing of cards.
#pragma once

#include "PlatformTypes.h"
#include "Resources.h"
#include "System.h"
#include "Window.h"
