// SPDX-License-Identifier: MIT
// Calls of kernel32 and user32 whose names the interface uses for its own functions.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "system_calls.h"

namespace korvane::platform {

void* system_load_library(const char* file_name) { return file_name ? LoadLibraryA(file_name) : nullptr; }
void* system_get_proc_address(void* module, const char* name)
{
    return module && name ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}
bool system_free_library(void* module) { return module && FreeLibrary(static_cast<HMODULE>(module)); }
int system_metric(int index) { return GetSystemMetrics(index); }

int64_t SystemCounterFrequency()
{
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 1;
}
int64_t SystemCounter()
{
    LARGE_INTEGER count;
    return QueryPerformanceCounter(&count) ? count.QuadPart : 0;
}

}  // namespace korvane::platform
