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
// Asked between pieces of the file (every 64 KiB or so): true ends the reading, with false returned.
using stop_check = std::function<bool()>;

// The longest CSV line read; a longer one is refused, so a file without line ends needs no more memory.
inline constexpr size_t kLongestCsvLine = 64 * 1024;

// Whether `path` is a regular file, the only kind read (a folder cannot be, a FIFO or a device cannot
// be read twice); false with the reason.
bool is_regular_file(const std::string& path, std::string& error);
// The number of samples `path` holds; false with the reason in `error`.
bool count_samples(const std::string& path, uint64_t& count, std::string& error, const stop_check& stop = nullptr);
// Hands the first `limit` samples of `path` to `consume`; false with the reason. A session's NaN is
// refused; a value beyond 0..255 is the nearest code.
bool read_samples(const std::string& path, uint64_t limit, const sample_consumer& consume, std::string& error,
    const stop_check& stop = nullptr);

}  // namespace korvane_formats
