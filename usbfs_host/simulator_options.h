// SPDX-License-Identifier: MIT
// The options korvane-sim and korvane-gadget share (--pattern, --pacing, --idle-limit), read one
// way for both.
#pragma once

#include <chrono>

#include "card_model.h"

namespace usbfs_host {

// A control client's idle limit when --idle-limit does not say.
inline constexpr std::chrono::milliseconds kDefaultIdleLimit{10000};

// Reads the shared option at argv[i], and its value, into `signal`, `pacing` or `idle_limit`,
// leaving i at the last word read. False when argv[i] is none of them or its value is missing or
// not valid: a usage error. An idle limit is in seconds, a fraction allowed, more than 0 and at
// most a day.
bool read_shared_option(
    int argc, char **argv, int &i, simcard::SignalKind &signal, bool &pacing, std::chrono::milliseconds &idle_limit);

}  // namespace usbfs_host
