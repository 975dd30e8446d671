// SPDX-License-Identifier: MIT
// The Qt backend's dialog font and dialog-unit conversion (dialog.cpp), which build every dialog;
// its tests check them directly.
#pragma once

#include <QtGui/QFont>

#include "../platform_types.h"
#include "../resources.h"

// The Qt font for a template font (face mapping: "宋体"/SimSun/NSimSun/MS Shell Dlg -> AR PL UMing CN;
// size in pixels at 96 dots per inch, independent of the screen; glyphs not antialiased).
QFont dialog_font(const char* face, int point_size, int weight, bool italic);
// The dialog base units of a font: x = average advance of "A".."Z","a".."z" (rounded), y = height.
void dialog_base_units(const QFont& font, int* base_x, int* base_y);
// Dialog units -> pixels for one dialog template: the client size and the controls' rectangles.
Rect dialog_client_rect(const DialogTemplate& tpl);
Rect control_rect(const DialogTemplate& tpl, const ControlTemplate& ctl);
