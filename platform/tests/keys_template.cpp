// SPDX-License-Identifier: MIT
// The dialog tests' dialog, for both backends: registered at run time by the tests and, on Win32,
// also built into their executable as a dialog resource by the resource-script tool.
#include "test_templates.h"

void register_keys_template()
{
    DialogTemplate tpl = main_like_template(kKeysTemplate, "Keys");
    tpl.controls.push_back({1005, ComboBox, nullptr, 359, 27, 48, 30, 0x50210102, 0, 0});
    tpl.controls.push_back({1006, CheckBox, "选项", 357, 125, 50, 14, 0x50010003, 0, 0});
    tpl.controls.push_back({1008, CheckBox, "开关", 357, 151, 50, 14, 0x50011003, 0, 0});
    RegisterDialogTemplate(tpl);
}
