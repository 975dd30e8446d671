// SPDX-License-Identifier: MIT
// The sub-millisecond wait: sleep_until on Linux, a waitable timer (or Wine's own delay) on Windows.
#include "precise_wait.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <thread>
#endif

namespace korvane::simulated_card {

#ifdef _WIN32

namespace {

// One waitable timer a thread, made on its first wait: high resolution where the system has it
// (Windows 10 1803 and later), else the ordinary one, whose waits end on the system's timer tick.
class ThreadTimer {
public:
    ThreadTimer()
    {
        constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
        if (!handle_) handle_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    ~ThreadTimer()
    {
        if (handle_) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// Under Wine a wait on a timer object is served by wineserver, which wakes it on whole
// milliseconds (and spends CPU of its own on each), while NtDelayExecution sleeps in the process
// itself to the microsecond. On Windows the timer is the precise one. nullptr outside Wine.
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, LARGE_INTEGER* interval);
DelayExecution wine_delay_execution()
{
    static const DelayExecution delay = []() -> DelayExecution {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return nullptr;
        return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    }();
    return delay;
}

}  // namespace

void wait_until(std::chrono::steady_clock::time_point deadline)
{
    const DelayExecution delay = wine_delay_execution();
    thread_local ThreadTimer timer;
    for (auto left = deadline - std::chrono::steady_clock::now(); left > left.zero();
         left = deadline - std::chrono::steady_clock::now()) {
        LARGE_INTEGER due;
        // Relative (negative) and at least one 100 ns unit, so that a timer never fires at once.
        due.QuadPart = -std::max<LONGLONG>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
        if (delay) {
            delay(FALSE, &due);
        } else if (!timer.get() || !SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) ||
                   WaitForSingleObject(timer.get(), INFINITE) != WAIT_OBJECT_0) {
            Sleep(1);  // no timer: a coarse wait still never spins
        }
    }
}

#else

void wait_until(std::chrono::steady_clock::time_point deadline)
{
    // The clock is steady, but a signal may end the sleep early: sleep again until it has passed.
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

#endif

}  // namespace korvane::simulated_card
