// SPDX-License-Identifier: MIT
// The timer tests' dialog, for both backends: registered at run time by the tests and, on Win32,
// also built into their executable as a dialog resource by the resource-script tool.
#include "Resources.h"

void RegisterTimerTemplate() {
  DialogTemplate tpl;
  tpl.id = 7400;
  tpl.caption = "Timers";
  tpl.cx = 100;
  tpl.cy = 50;
  tpl.style = 0x90C800C0;
  tpl.fontFace = "宋体";
  tpl.controls = {{1001, PushButton, "Box", 5, 5, 50, 14, 0x50010000, 0, 0}};
  RegisterDialogTemplate(tpl);
}
