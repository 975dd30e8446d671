// SPDX-License-Identifier: MIT
// How the host runs its command: on the emulated usbfs bus, or on the drop-in libusb.
#pragma once

#include <chrono>

#include "usbfs_bus.h"

namespace korvane::usbfs_host {

// Builds the bus, serves its control socket and runs the command on it, with umockdev's preload,
// the host's signals forwarded and a watcher behind; returns the command's exit status (128 + the
// signal if it was killed), 127 when it cannot be run. Throws when the bus cannot be built.
// `program_name` starts the lines said on standard error.
int run_on_usbfs(
    const BusOptions& options, std::chrono::milliseconds idle_limit, char** command, const char* program_name);

// Runs the command on the drop-in libusb: its folder first on the library path, the cards and
// the pacing in the variables the drop-in reads. Returns only when the command cannot be run.
int run_drop_in(const BusOptions& options, char** command, const char* program_name);

}  // namespace korvane::usbfs_host
