// SPDX-License-Identifier: MIT
// Dialog templates of the platform's tests, registered at run time and, on Win32, also built into
// the test executables as dialog resources.
#pragma once

#include "Resources.h"

// The frame of the program's main dialog: 414 x 187 dialog units in 宋体 9 pt, the sunken view 1000
// and the push button 1001 beside it.
DialogTemplate MainLikeTemplate(int id, const char* caption, const char* face);

// Template 7300 of the dialog tests: the main-like frame with combo box 1005, check box 1006 and the
// push-like check box 1008.
constexpr int kKeysTemplate = 7300;
void RegisterKeysTemplate();
