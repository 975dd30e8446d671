// SPDX-License-Identifier: MIT
// The high-resolution counter over the backend's clock, with a fake for tests; MulDiv.
#include "../system.h"

#include <cstdint>

#include "backend.h"

namespace {
int64_t (*g_counterNow)() = nullptr;
int64_t g_counterFrequency = 0;  // 0: the backend's
}  // namespace

// The fake's presence, not its frequency, picks the source here and in QueryPerformanceCounter, so
// ticks and rate come from the same clock.
BOOL QueryPerformanceFrequency(int64_t* frequency)
{
    if (!frequency) return FALSE;
    *frequency = g_counterNow ? g_counterFrequency : korvane::platform::SystemCounterFrequency();
    return TRUE;
}

BOOL QueryPerformanceCounter(int64_t* count)
{
    if (!count) return FALSE;
    *count = g_counterNow ? g_counterNow() : korvane::platform::SystemCounter();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    return frequency ? QueryPerformanceFrequency(&frequency->QuadPart) : FALSE;
}
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) { return count ? QueryPerformanceCounter(&count->QuadPart) : FALSE; }

void SetPerformanceCounterSource(int64_t (*now)(), int64_t frequency)
{
    g_counterNow = now;
    // A null source goes back to the backend's clock, and the frequency passed with it is dropped.
    g_counterFrequency = now ? frequency : 0;
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    int64_t product = static_cast<int64_t>(number) * numerator;
    bool negative = (product < 0) != (denominator < 0);
    int64_t p = product < 0 ? -product : product;
    int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    // Rounds to nearest on the magnitudes, halves away from zero, and the sign is put back after:
    // -5 * 1 / 2 gives (10 + 2) / 4 = 3, so -3.
    int64_t q = (2 * p + d) / (2 * d);
    return static_cast<int>(negative ? -q : q);
}
