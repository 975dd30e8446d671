// SPDX-License-Identifier: MIT
// State shared by the two halves of the library: the device's life
// (korvane_api.cpp) and the bytes on the wire (korvane_protocol.cpp), both
// over the core (core/).
#pragma once

#include "Korvane.h"
#include "core/korvane_core.h"

// Only the entries of korvane_exports.h leave the library: on ELF by
// visibility and the version script, on Windows by the generated .def file
// (PE has no symbol visibility).
#if defined(_WIN32)
#define KORVANE_EXPORT extern "C"
#else
#define KORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace korvane {

// The one open connection, or null. Only mivra_open and mivra_close write it.
extern usb_dev_handle* device_handle;

}  // namespace korvane
