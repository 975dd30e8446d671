// SPDX-License-Identifier: MIT
// The library tests' fixture: the library loaded afresh for each test, on the virtual USB layer.
// This folder depends on the built library (loaded at run time), the virtual USB layer (virtual_usb/) and GoogleTest only.
//
// Every test gets a library loaded afresh on an empty virtual bus: state
// left in the library by one test (cmd_buffer bytes, the device table, the
// connection) must not decide the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_binding.h"
#include "korvane_wire.h"
#include "vusb_control.h"

namespace korvane::core::testing {

constexpr uint16_t kVendor = KORVANE_VENDOR_ID;
constexpr uint16_t kProduct = KORVANE_PRODUCT_ID;
constexpr int kControlPipe = 0;
// What a version or mode request returns when no reply reached the frame buffer: the request code
// the library put in byte 1 (and, for the version, 256 times whatever byte 2 held).
constexpr int32_t kModeWithoutReply = KORVANE_REQUEST_GET_MODE;
constexpr int32_t kVersionWithoutReply = KORVANE_REQUEST_VERSION;

// Calls logged by the virtual layer from a mark on.
class CallLog {
public:
    CallLog() : mark_(vusb_log_count()) {}
    void restart() { mark_ = vusb_log_count(); }
    size_t size() const { return vusb_log_count() - mark_; }
    bool empty() const { return size() == 0; }
    const vusb_call& operator[](size_t i) const { return *vusb_log_at(mark_ + i); }
    std::vector<std::string> functions() const;
    // The calls of one function, in order.
    std::vector<vusb_call> of(const std::string& function) const;
    // One call per line, for failure messages.
    std::string describe() const;

private:
    size_t mark_;
};

class KorvaneTest : public ::testing::Test {
protected:
    KorvaneTest();
    void SetUp() override;
    void TearDown() override;

    const korvane::binding::EntryPoints& k() const { return library_.entries(); }
    // Unloads and loads again mid-test, checking that the file was unmapped.
    void reload();

    // Adds `count` Korvane cards to `bus`; returns their device ids.
    std::vector<int> add_cards(int bus, int count);
    // A fresh bus with one card, discovered and opened; returns the device id.
    int open_one_card();
    // Puts `message` on channel two (endpoint 0x02) and receives its echo
    // into cmd_buffer through mivra_read_channel, so that cmd_buffer begins
    // with the message's bytes.
    void leave_in_cmd_buffer(const std::vector<uint8_t>& message);

    korvane::binding::Library library_;
};

}  // namespace korvane::core::testing
