// SPDX-License-Identifier: MIT
// Reads back the samples of a recording written in one of the formats (by the file name's
// extension, as formats.h chooses them), in order, without holding them all: for a plot of a
// recording of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane::recording {

// Called with the next samples, in order.
using SampleConsumer = std::function<void(const uint8_t* samples, size_t count)>;
// Asked between pieces of the file (every 64 KiB or so): true ends the reading, with false returned.
using StopCheck = std::function<bool()>;

// The longest CSV line read; a longer one is refused, so a file without line ends needs no more memory.
inline constexpr size_t kLongestCsvLine = 64 * 1024;

// One format's reader (a row of formats.h): hands the first `limit` samples of `path` to `consume`
// (only counts them when it is null) and sets `count`; false with the reason in `error`.
using SampleReader = bool (*)(const std::string& path, uint64_t limit, const SampleConsumer* consume, uint64_t& count,
    const StopCheck& stop, std::string& error);
bool read_raw(const std::string&, uint64_t, const SampleConsumer*, uint64_t&, const StopCheck&, std::string&);
bool read_wav(const std::string&, uint64_t, const SampleConsumer*, uint64_t&, const StopCheck&, std::string&);
bool read_csv(const std::string&, uint64_t, const SampleConsumer*, uint64_t&, const StopCheck&, std::string&);
bool read_session(const std::string&, uint64_t, const SampleConsumer*, uint64_t&, const StopCheck&, std::string&);

// Whether `path` is a regular file, the only kind read (a folder cannot be, a FIFO or a device cannot
// be read twice); false with the reason.
bool is_regular_file(const std::string& path, std::string& error);
// The number of samples `path` holds; false with the reason in `error`.
bool count_samples(const std::string& path, uint64_t& count, std::string& error, const StopCheck& stop = nullptr);
// Hands the first `limit` samples of `path` to `consume`; false with the reason. A session's NaN is
// refused; a value beyond 0..255 is the nearest code.
bool read_samples(const std::string& path, uint64_t limit, const SampleConsumer& consume, std::string& error,
    const StopCheck& stop = nullptr);

}  // namespace korvane::recording
