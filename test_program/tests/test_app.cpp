// SPDX-License-Identifier: MIT
// The program has one application object; so do its tests. Message boxes
// take its name: the test's file name. Linked into every test but the one
// that runs the program's own application object.
#include "platform/platform.h"

static WinApp g_test_app(nullptr);
