// SPDX-License-Identifier: MIT
// The Qt backend's dialog font and dialog-unit conversion (dialog.cpp), which build every dialog;
// its tests check them directly.
#pragma once

#include <QtGui/QFont>

#include "../platform_types.h"
#include "../resources.h"

// The Qt font for a template font (face mapping: "宋体"/SimSun/NSimSun/MS Shell Dlg -> AR PL UMing CN;
// size in pixels at 96 dots per inch, independent of the screen; glyphs not antialiased).
QFont DialogFont(const char* face, int pointSize, int weight, bool italic);
// The dialog base units of a font: x = average advance of "A".."Z","a".."z" (rounded), y = height.
void DialogBaseUnits(const QFont& font, int* baseX, int* baseY);
// Dialog units -> pixels for one dialog template: the client size and the controls' rectangles.
Rect DialogClientRect(const DialogTemplate& tpl);
Rect ControlRect(const DialogTemplate& tpl, const ControlTemplate& ctl);
