// SPDX-License-Identifier: MIT
// The options korvane-sim and korvane-gadget share (--pattern, --pacing, --idle-limit, --help,
// --version), read one way for both.
#pragma once

#include <chrono>

#include "card_model.h"

namespace korvane::usbfs_host {

// A control client's idle limit when --idle-limit does not say.
inline constexpr std::chrono::milliseconds kDefaultIdleLimit{10000};

// Reads the shared option at argv[i], and its value, into `signal`, `pacing` or `idle_limit`,
// leaving i at the last word read. False when argv[i] is none of them or its value is missing or
// not valid: a usage error. An idle limit is in seconds, a fraction allowed, more than 0 and at
// most a day.
bool read_shared_option(int argc, char** argv, int& i, simulated_card::SignalKind& signal, bool& pacing,
    std::chrono::milliseconds& idle_limit);

// --help and --version, which both simulators answer alike: prints the program's `help` or its
// version and returns true, for the program to end with status 0; false for any other argument.
bool answer_help_or_version(const char* arg, const char* program_name, void (*help)());

}  // namespace korvane::usbfs_host
