// SPDX-License-Identifier: MIT
#include "DialogTemplates.h"

// Builds a dialog frame and returns it by value, unregistered, so that RegisterKeysTemplate can
// append controls before registering it; caption and face are kept as pointers and must stay valid
// until then.
DialogTemplate MainLikeTemplate(int id, const char* caption, const char* face) {
  DialogTemplate tpl;
  tpl.id = id;
  tpl.extended = true;
  tpl.caption = caption;
  tpl.cx = 414;
  tpl.cy = 187;
  tpl.style = 0x90C800C0;
  tpl.fontFace = face;
  tpl.pointSize = 9;
  tpl.controls = {
      {1000, Static, nullptr, 7, 7, 343, 173, 0x50021000, 0, 0},
      {1001, PushButton, "查找设备", 357, 7, 50, 14, 0x50010000, 0, 0},
  };
  return tpl;
}

void RegisterKeysTemplate() {
  DialogTemplate tpl = MainLikeTemplate(kKeysTemplate, "Keys", "宋体");
  // Append order sets the tab order: 1001 from the frame, then 1005, 1006, 1008, which the
  // tab-order test expects.
  tpl.controls.push_back({1005, ComboBox, nullptr, 359, 27, 48, 30, 0x50210102, 0, 0});
  tpl.controls.push_back({1006, CheckBox, "选项", 357, 125, 50, 14, 0x50010003, 0, 0});
  tpl.controls.push_back({1008, CheckBox, "开关", 357, 151, 50, 14, 0x50011003, 0, 0});
  RegisterDialogTemplate(tpl);
}
