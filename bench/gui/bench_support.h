// SPDX-License-Identifier: MIT
// What the GUI benchmarks share: the program's resources and one application
// object, a simulated card, and the wall and CPU clocks.
//
// This folder depends on the test program's classes (test_program/), the platform layer, the program's test support (test_support/), the virtual USB layer and Google Benchmark only.
#pragma once

#include <cstdint>
#include <ctime>

#include "KorvaneTestResources.h"
#include "platform/platform.h"
#include "test_support/virtual_bus.h"

inline double monotonic_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline double process_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One simulated card on the virtual bus, with the card's sine; call before
// the dialog is built. Logging off: it grows with every read.
inline void simulate_one_card(bool paced)
{
    korvane::test_support::VirtualBusOptions options;
    options.counter = false;
    options.paced = paced;
    options.logging = false;
    korvane::test_support::simulate_cards(1, options);
}
