// SPDX-License-Identifier: MIT
// Repaint pacing, the rule both backends' Wnd::Invalidate follow; each backend keeps one per window
// and does the repainting and the waiting with its own means.
#pragma once

#include <cstdint>

namespace korvane::platform {

// Repaints are paced to the display's refresh: invalidations that come faster (a 2 ms acquisition
// timer) merge into one paint a frame, as invalidations between two paint messages always merge,
// so that a fast timer's ticks are not each followed by a paint. Nothing faster could be seen, and
// painting 500 times a second would cost a core's fifth.
class RepaintPacing {
public:
    static constexpr int64_t kIntervalMs = 16;  // one frame of a 60 Hz display

    // A repaint is asked for at `nowMs` (a monotonic clock in milliseconds). Returns 0 when the window
    // is to repaint now; otherwise the milliseconds after which the repaint is due, which the caller
    // waits and then reports with Repainted. Returns -1 while such a repaint waits already.
    int64_t Ask(int64_t nowMs)
    {
        if (m_waiting) return -1;
        const int64_t due = m_lastMs + kIntervalMs;
        if (nowMs >= due) {
            m_lastMs = nowMs;
            return 0;
        }
        m_waiting = true;
        return due - nowMs;
    }
    // The waiting repaint was asked of the system at `nowMs`.
    void Repainted(int64_t nowMs)
    {
        m_waiting = false;
        m_lastMs = nowMs;
    }
    // The window went before its waiting repaint: none waits any more.
    void Cancel() { m_waiting = false; }
    bool Waiting() const { return m_waiting; }

private:
    int64_t m_lastMs = INT64_MIN / 2;  // long enough ago that the first repaint is never delayed
    bool m_waiting = false;
};

}  // namespace korvane::platform
