// SPDX-License-Identifier: MIT
// Module loading and system metrics: the system's own, through SystemCalls.
#include "../system.h"

#include <cstring>

#include "system_calls.h"

HMODULE LoadLibraryA(const char* lpLibFileName) { return korvane::platform::system_load_library(lpLibFileName); }
void* GetProcAddress(HMODULE hModule, const char* lpProcName)
{
    return korvane::platform::system_get_proc_address(hModule, lpProcName);
}
BOOL FreeLibrary(HMODULE hModule) { return korvane::platform::system_free_library(hModule) ? TRUE : FALSE; }

// The system resolves names itself; the name is what it is handed.
const char* ResolveLibraryPath(const char* lpLibFileName, char* buffer, unsigned size)
{
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (lpLibFileName) {
        strncpy(buffer, lpLibFileName, size - 1);
        buffer[size - 1] = '\0';
    }
    return buffer;
}

int GetSystemMetrics(int nIndex) { return korvane::platform::system_metric(nIndex); }
