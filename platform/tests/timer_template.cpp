// SPDX-License-Identifier: MIT
// The timer tests' dialog, for both backends: registered at run time by the tests and, on Win32,
// also built into their executable as a dialog resource by the resource-script tool.
#include "test_templates.h"

void register_timer_template()
{
    register_one_control_dialog(7400, "Timers", 100, 50, {1001, PushButton, "Box", 5, 5, 50, 14, 0x50010000, 0, 0});
}
