// SPDX-License-Identifier: MIT
// Test-only hooks of the Qt backend, for its tests and the benchmarks (library platform_test_driver,
// never linked into the program): the widgets behind window objects, the system menu, rendering
// windows offscreen, painting into a QImage; with the backend's watch points and its dialog font
// and unit conversion, which its tests check.
#pragma once

#include <QtGui/QFont>
#include <QtGui/QImage>

#include "../../platform_types.h"
#include "../../resources.h"
#include "../dialog_units.h"
#include "../observers.h"

class Wnd;
class QMenu;
class QObject;
class QPoint;
class QWidget;
namespace korvane::platform {
struct PaintNative;
}

// The widget the window object is attached to, nullptr while it is attached to none (or for nullptr).
QWidget* native_widget(const Wnd* wnd);
// Opens the window's system menu at a global position (what Alt+Space and a right click on the
// dialog's empty area do). The menu is non-blocking; a choice is sent as WM_SYSCOMMAND once the menu
// has closed. Returns the menu shown, or nullptr when the window has no system menu.
QMenu* track_system_menu(Wnd* wnd, const QPoint& global_pos);
// Resizes the window's widget so that its client area (GetClientRect) is the rectangle's size, as a
// minimised window's is on the original platform; nullptr gives back the size and size limits it
// had before the first call.
void override_client_rect(Wnd* wnd, const Rect* rect);
// The object lets go of its widget, which then paints as a bare Qt widget (benchmarks compare).
void detach_from_widget(Wnd* wnd);
// For PaintDC(target): draws straight into a 32-bit image (nothing is drawn into other formats).
korvane::platform::PaintNative* open_paint_target(QImage* target);

// Renders the window the way it is shown (its paint handling included) and returns its client area:
// pixel (0, 0) is client pixel (0, 0), the same coordinates the window's PaintDC uses.
QImage render_client_area(Wnd* wnd);
// Renders the whole widget, frame included.
QImage render_window(Wnd* wnd);

// The Qt object that owns the Qt timers behind the window's timers (nullptr before its first
// SetTimer and after it ends): tests look them up in the event dispatcher and watch their events.
QObject* timer_owner(Wnd* wnd);

// The icon's image of a size as a QImage (ARGB32, masked pixels transparent); null when missing.
QImage icon_to_image(HICON icon, int size);
