// SPDX-License-Identifier: MIT
// The system's module and counter functions behind neutral signatures: the interface declares
// functions of the same names, so the two never meet in one translation unit.
#pragma once

#include <cstdint>

namespace korvane::platform {

void* system_load_library(const char* file_name);
void* system_get_proc_address(void* module, const char* name);
bool system_free_library(void* module);
int system_metric(int index);
// Also declared for the neutral code in common/backend.h.
int64_t SystemCounterFrequency();
int64_t SystemCounter();

}  // namespace korvane::platform
