// SPDX-License-Identifier: MIT
// The system's module and counter functions behind neutral signatures: the interface declares
// functions of the same names, so the two never meet in one translation unit.
#pragma once

#include <cstdint>

namespace platform_detail {

void* SystemLoadLibrary(const char* fileName);
void* SystemGetProcAddress(void* module, const char* name);
bool SystemFreeLibrary(void* module);
int SystemMetric(int index);
// Also declared for the neutral code in common/backend.h.
int64_t SystemCounterFrequency();
int64_t SystemCounter();

}  // namespace platform_detail
