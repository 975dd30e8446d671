// SPDX-License-Identifier: MIT
// Waiting until a steady_clock deadline a fraction of a millisecond away, without spinning. The card
// model's pacing waits 125 us a packet: on Linux sleep_until does that; on Windows it cannot (the
// sleep under it counts whole milliseconds and returns at once for less), so a waitable timer waits
// in 100 ns units (under Wine, the process's own delay, as precise and without wineserver).
#pragma once

#include <chrono>

namespace korvane::simulated_card {

// Returns once steady_clock has reached `deadline` (at once when it has already).
void wait_until(std::chrono::steady_clock::time_point deadline);

}  // namespace korvane::simulated_card
