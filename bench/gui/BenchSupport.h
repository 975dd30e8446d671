// SPDX-License-Identifier: MIT
// This folder depends on the test program's classes (test_program/), the platform layer, the program's test support (test_support/), the virtual USB layer and Google Benchmark only.
//
// What the GUI benchmarks share: the program's resources and one application
// object, a simulated card, and the wall and CPU clocks.
#pragma once

#include <cstdint>
#include <ctime>

#include "KorvaneTestResources.h"
#include "platform/Platform.h"
#include "vusb_control.h"

inline double MonotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One simulated card on the virtual bus, with the sine signal; call before
// the dialog is built. Logging off: it grows with every read.
inline void SimulateOneCard(bool paced)
{
    vusb_reset();
    vusb_set_logging(0);
    vusb_set_signal(0);
    vusb_set_pacing(paced ? 1 : 0);
    vusb_add_device(vusb_add_bus(), 0x0426, 0x1000);
}
