// SPDX-License-Identifier: MIT
// The timer tests' dialog (template 7400 of timer_template.cpp, push button 1001), for the neutral
// tests and each backend's own: it records when each tick of timer 1 arrived, counts timer 2's,
// and runs what a test hangs on a tick or on the button.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform.h"

void register_timer_template();  // timer_template.cpp

// Milliseconds on the platform's high-resolution counter.
inline int64_t now_ms()
{
    int64_t frequency = 0, count = 0;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return count / (frequency / 1000);
}

class TimerDialog : public Dialog {
public:
    static constexpr int kTemplate = 7400;
    TimerDialog() : Dialog(kTemplate) {}
    std::vector<int64_t> m_ticks;                // arrival times (now_ms) of timer 1's ticks
    int m_otherTicks = 0;                        // ticks of timer 2
    UINT_PTR m_strangeId = 0;                    // a tick of any other id
    int m_depth = 0, m_maxDepth = 0;             // handlers of timer 1 running now, and at most
    std::function<void(TimerDialog&)> m_onTick;  // after each tick of timer 1 is recorded; may destroy the window
    std::function<void()> m_onButton;

    afx_msg void OnTimer(UINT_PTR id) override
    {
        if (id == 2) ++m_otherTicks;
        if (id != 1) {
            if (id != 2) m_strangeId = id;
            return;
        }
        m_ticks.push_back(now_ms());
        ++m_depth;
        m_maxDepth = std::max(m_maxDepth, m_depth);
        if (m_onTick) m_onTick(*this);
        --m_depth;
    }
    afx_msg void OnButton()
    {
        if (m_onButton) m_onButton();
    }
    DECLARE_MESSAGE_MAP()
};
