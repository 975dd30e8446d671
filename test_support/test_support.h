// SPDX-License-Identifier: MIT
// What the program's tests and benchmarks do to the test dialog, as a user would, on either
// backend: show it, click its controls, run its acquisition, count its timer ticks, catch the
// message boxes it shows.
//
// This folder depends on the program's classes (test_program/), the platform's test driver
// (platform/test_driver.h), the virtual USB layer (virtual_bus.h only), Qt (qt/ only) and GoogleTest
// (main.cpp only); it is linked into tests and benchmarks, never into a product.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "KorvaneTestDlg.h"
#include "platform/test_driver.h"

namespace korvane::test_support {

// The test dialog with a count of the timer ticks it handled.
class TickCountingDlg : public KorvaneTestDlg {
public:
    long m_nTicks = 0;
    // The ids the ticks came with, each once: a long run does not grow it.
    std::set<UINT_PTR> m_timerIds;

protected:
    void OnTimer(UINT_PTR nIDEvent) override;
};

// Builds the dialog's window as the modal run does (template, data exchange, OnInitDialog, shown)
// without entering a modal loop, and returns once it is on the screen; nullptr when it is not.
std::unique_ptr<TickCountingDlg> show_dialog();

// A user's left click on control `id`. A dialog without that control is a fault of its template
// or of the caller: the process ends with a line saying which control was missing.
void click_control(Wnd& dialog, int id);
// 查找设备, then 打开: the first card found is open.
void open_first_card(Wnd& dialog);
// 查找设备, 打开, 开关: the periodic acquisition runs on the first card found.
void start_acquisition(Wnd& dialog);

// Runs the event loop until `done` holds, for `milliseconds` at the most; returns done().
bool pump_until(const std::function<bool()>& done, int milliseconds = 5000);
// Runs the event loop until the dialog has handled `ticks` more timer ticks; false when it has not
// within `milliseconds`.
bool wait_for_ticks(const TickCountingDlg& dlg, long ticks, int milliseconds = 5000);

// Every message box shown while this lives, each recorded and closed with its first button as it
// shows, as a user clicking it would.
class MessageBoxes {
public:
    MessageBoxes() { test_driver::CatchMessageBoxes(&boxes_); }
    ~MessageBoxes() { test_driver::CatchMessageBoxes(nullptr); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    const std::vector<test_driver::MessageBoxRecord>& shown() const { return boxes_; }
    size_t count() const { return boxes_.size(); }
    const test_driver::MessageBoxRecord& operator[](size_t i) const { return boxes_.at(i); }

private:
    std::vector<test_driver::MessageBoxRecord> boxes_;
};

}  // namespace korvane::test_support
