// SPDX-License-Identifier: MIT
// The platform tests' dialogs, for both backends: each one control in a popup with a caption and a
// system menu in the test program's font, as the program's own dialogs are.
#pragma once

#include "resources.h"

inline void register_one_control_dialog(int id, const char* caption, int cx, int cy, const ControlTemplate& control)
{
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
inline ControlTemplate view_control() { return {kViewControlId, Static, nullptr, 7, 7, 343, 173, 0x50021000, 0, 0}; }
inline void register_view_dialog(int id, const char* caption)
{
    register_one_control_dialog(id, caption, 414, 187, view_control());
}

// The frame of the program's main dialog: an extended template of its size with the view and the
// push button 1001 beside it.
inline DialogTemplate main_like_template(int id, const char* caption)
{
    DialogTemplate tpl;
    tpl.id = id;
    tpl.extended = true;
    tpl.caption = caption;
    tpl.cx = 414;
    tpl.cy = 187;
    tpl.style = 0x90C800C0;
    tpl.fontFace = "宋体";
    tpl.controls = {view_control(), {1001, PushButton, "查找设备", 357, 7, 50, 14, 0x50010000, 0, 0}};
    return tpl;
}

// Template 7300 of the dialog tests (keys_template.cpp): the main-like frame with combo box 1005,
// check box 1006 and the push-like check box 1008.
constexpr int kKeysTemplate = 7300;
void register_keys_template();
