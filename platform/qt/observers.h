// SPDX-License-Identifier: MIT
// Watch points of the Qt backend: its message boxes and its icon drawing call an observer when one
// is set (nothing otherwise). Only tests and benchmarks set them, through platform/qt/testing.
#pragma once

#include <functional>

#include "../platform_types.h"

class Wnd;
class QMessageBox;

// Called once each message box is showing, inside its modal loop. The observer may close it
// (box->accept()) at once or later (e.g. from a QTimer). nullptr removes the observer.
using MessageBoxObserver = std::function<void(QMessageBox* box)>;
void set_message_box_observer(MessageBoxObserver observer);

// Called on every PaintDC::DrawIcon with the window (nullptr on a QImage), position and icon.
using DrawIconObserver = std::function<void(Wnd* wnd, int x, int y, HICON icon)>;
void set_draw_icon_observer(DrawIconObserver observer);
