// SPDX-License-Identifier: MIT
// The pacing's wait: never returns before its deadline, and sleeps rather than spins while waiting
// (a spinning wait costs the paced card's reader a core).
#include <gtest/gtest.h>

#include <chrono>

#include "card_model.h"
#include "precise_wait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace {

using std::chrono::steady_clock;

// CPU time of the calling thread.
std::chrono::microseconds thread_cpu_time()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::microseconds(static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000);
#endif
}

// Waits of one microframe each, as a paced reader of 512-byte blocks makes them, for 200 ms: none
// ends early, and the thread's CPU time stays well below the time waited (a spin takes all of it;
// the thread clock's tick, 10 to 16 ms on Windows, is small against 200 ms).
TEST(PreciseWait, SleepsUntilEachDeadline)
{
    const auto cpu_before = thread_cpu_time();
    const auto start = steady_clock::now();
    int waits = 0;
    for (; steady_clock::now() - start < std::chrono::milliseconds(200); ++waits) {
        const auto deadline = steady_clock::now() + korvane::simulated_card::CardModel::kMicroframe;
        korvane::simulated_card::wait_until(deadline);
        ASSERT_GE(steady_clock::now(), deadline) << "wait " << waits << " ended early";
    }
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - start);
    const auto cpu = thread_cpu_time() - cpu_before;
    EXPECT_LT(cpu * 2, waited) << "CPU " << cpu.count() << " us over " << waited.count() << " us of " << waits
                               << " waits";
}

}  // namespace
