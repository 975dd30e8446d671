// SPDX-License-Identifier: MIT
// Reads back the samples of a recording written in one of the formats (by the file name's
// extension, as encoder.h chooses them), in order, without holding them all: for a plot of a
// recording of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane_formats {

// Called with the next samples, in order.
using sample_consumer = std::function<void(const uint8_t* samples, size_t count)>;

// The number of samples `path` holds; false with the reason in `error`.
bool count_samples(const std::string& path, uint64_t& count, std::string& error);
// Hands the first `limit` samples of `path` to `consume`; false with the reason.
bool read_samples(const std::string& path, uint64_t limit, const sample_consumer& consume, std::string& error);

}  // namespace korvane_formats
