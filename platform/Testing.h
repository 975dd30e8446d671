// SPDX-License-Identifier: MIT
// Hooks of our dialog platform for tests and benchmarks: rendering windows offscreen, watching
// message boxes and icon drawing, the dialog font and unit conversion.
#pragma once

#include <functional>

#include <QtGui/QFont>
#include <QtGui/QImage>

#include "PlatformTypes.h"
#include "Resources.h"

class Wnd;
class QMessageBox;
class QObject;

// Renders the window the way it is shown (its paint handling included) and returns its client area:
// pixel (0, 0) is client pixel (0, 0), the same coordinates the window's PaintDC uses.
QImage RenderClientArea(Wnd* wnd);
// Renders the whole widget, frame included.
QImage RenderWindow(Wnd* wnd);

// The Qt object that owns the Qt timers behind the window's timers (nullptr before its first
// SetTimer and after it ends): tests look them up in the event dispatcher and watch their events.
QObject* TimerOwner(Wnd* wnd);

// Called once each message box is showing, inside its modal loop. The observer may close it
// (box->accept()) at once or later (e.g. from a QTimer). nullptr removes the observer.
using MessageBoxObserver = std::function<void(QMessageBox* box)>;
void SetMessageBoxObserver(MessageBoxObserver observer);

// Called on every PaintDC::DrawIcon with the window (nullptr on a QImage), position and icon.
using DrawIconObserver = std::function<void(Wnd* wnd, int x, int y, HICON icon)>;
void SetDrawIconObserver(DrawIconObserver observer);

// The Qt font for a template font (face mapping: "宋体"/SimSun/NSimSun/MS Shell Dlg -> AR PL UMing CN;
// size in pixels at 96 dots per inch, independent of the screen; glyphs not antialiased).
QFont DialogFont(const char* face, int pointSize, int weight, bool italic);
// The dialog base units of a font: x = average advance of "A".."Z","a".."z" (rounded), y = height.
void DialogBaseUnits(const QFont& font, int* baseX, int* baseY);
// Dialog units -> pixels for one dialog template: the client size and the controls' rectangles.
Rect DialogClientRect(const DialogTemplate& tpl);
Rect ControlRect(const DialogTemplate& tpl, const ControlTemplate& ctl);

// The icon's image of a size as a QImage (ARGB32, masked pixels transparent); null when missing.
QImage IconToImage(HICON icon, int size);
