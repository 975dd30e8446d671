// SPDX-License-Identifier: MIT
// Our dialog platform: application, dialogs, controls, painting, timers, modules. It knows nothing of
// cards. Its parts and what each may depend on:
//   platform/*.h    the interface the program includes: the C++ standard library only, no type of Qt
//                   or of Win32;
//   platform/common backend-neutral code of the interface (message maps, menus, resource tables,
//                   strings): the interface only;
//   platform/raster the original platform's pixel rules for rectangles and lines on a plain buffer:
//                   the C++ standard library only (the Qt paint context and the command-line tool);
//   platform/qt     the backend on Qt 6 Widgets (Linux), with our own paint context on raster/; its
//                   testing/ folder holds Qt-only hooks for tests (library platform_test_driver);
//   platform/win32  the backend on user32, gdi32, kernel32 and winmm (32-bit Windows), with real
//                   dialog resources and GDI; its testing/ folder holds Win32-only hooks for tests.
// Nothing in the interface names a backend's function: the backends depend on it, never the reverse.
#pragma once

#include "platform_types.h"
#include "resources.h"
#include "system.h"
#include "window.h"
