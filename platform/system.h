// SPDX-License-Identifier: MIT
// Module loading, the high-resolution counter and system metrics of our dialog platform.
#pragma once

#include <cstdint>

#include "platform_types.h"

// Module loading in the roles of LoadLibraryA / GetProcAddress / FreeLibrary. On Win32 they are the
// system's own (the system's search order). On Qt (Linux) they run over dlopen / dlsym / dlclose; the
// file name is used as given (no mapping).
//
// Search order on Linux for a bare file name (no '/'):
//   1. the program's own folder (the folder of /proc/self/exe);
//   2. the system's folders as the dynamic loader would search them for the program (LD_LIBRARY_PATH,
//      RPATH/RUNPATH, the default folders), taking only absolute folders;
//   3. the loader's cache (ld.so.cache), by handing the bare name to dlopen -- only when the loader's
//      search list holds no relative folder, since the loader resolves such a folder ('.', an empty
//      element of LD_LIBRARY_PATH, any relative entry) against the current directory.
// Never the current directory: a library planted there must not be loaded. For the same reason a
// relative path with a '/' ("./x.so", "lib/x.so") is refused; an absolute path is loaded as given.
// Returns nullptr on failure, after one line on stderr with the reason (the loader's, when it refused).
HMODULE LoadLibraryA(const char* lpLibFileName);
void* GetProcAddress(HMODULE hModule, const char* lpProcName);  // nullptr when missing
BOOL FreeLibrary(HMODULE hModule);
// The full path that LoadLibraryA would load for a name, the bare name when only the loader's cache
// is left to ask, or an empty string when the name is refused (exposed for tests).
const char* ResolveLibraryPath(const char* lpLibFileName, char* buffer, unsigned size);

// High-resolution counter: the system's performance counter on Win32; on Linux CLOCK_MONOTONIC in
// nanoseconds, frequency 1e9.
union LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
};
BOOL QueryPerformanceFrequency(int64_t* frequency);
BOOL QueryPerformanceCounter(int64_t* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Tests: replace the counter by `now` with `frequency` counts per second; nullptr restores the real one.
void SetPerformanceCounterSource(int64_t (*now)(), int64_t frequency);

// SM_CXICON / SM_CYICON: 32; SM_CXSMICON / SM_CYSMICON: 16; anything else 0.
int GetSystemMetrics(int nIndex);

// Multiply-divide with the result rounded to the nearest integer, halves away from zero (-1 when
// the divisor is 0), as the original platform's MulDiv.
int MulDiv(int number, int numerator, int denominator);
