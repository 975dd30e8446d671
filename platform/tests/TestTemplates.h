// SPDX-License-Identifier: MIT
// The platform tests' dialogs, for both backends: each one control in a popup with a caption and a
// system menu in the test program's font, as the program's own dialogs are.
#pragma once

#include "Resources.h"

inline void RegisterOneControlDialog(int id, const char* caption, int cx, int cy, const ControlTemplate& control) {
  DialogTemplate tpl;
  tpl.id = id;
  tpl.caption = caption;
  tpl.cx = cx;
  tpl.cy = cy;
  tpl.style = 0x90C800C0;
  tpl.fontFace = "宋体";
  tpl.controls = {control};
  RegisterDialogTemplate(tpl);
}

// The test program's waveform view, control 1000: a static control with a sunken edge, 343 x 173
// dialog units (a 513 x 258 client area in the font: the 512 x 257 frame with a column and a row to
// spare), in a dialog of the program's size. The paint tests and the paint benchmark draw in it.
constexpr int kViewControlId = 1000;
inline void RegisterViewDialog(int id, const char* caption) {
  RegisterOneControlDialog(id, caption, 414, 187, {kViewControlId, Static, nullptr, 7, 7, 343, 173, 0x50021000, 0, 0});
}
