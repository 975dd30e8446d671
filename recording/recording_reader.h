// SPDX-License-Identifier: MIT
// Reads back the samples of a recording written in one of the formats (by the file name's
// extension, as formats.h chooses them), in order, without holding them all: for a plot of a
// recording of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane_recording {

// Called with the next samples, in order.
using sample_consumer = std::function<void(const uint8_t* samples, size_t count)>;

// One format's reader (a row of formats.h): hands the first `limit` samples of `path` to `consume`
// (only counts them when it is null) and sets `count`; false with the reason in `error`.
using sample_reader = bool (*)(
    const std::string& path, uint64_t limit, const sample_consumer* consume, uint64_t& count, std::string& error);
bool read_raw(const std::string&, uint64_t, const sample_consumer*, uint64_t&, std::string&);
bool read_wav(const std::string&, uint64_t, const sample_consumer*, uint64_t&, std::string&);
bool read_csv(const std::string&, uint64_t, const sample_consumer*, uint64_t&, std::string&);
bool read_session(const std::string&, uint64_t, const sample_consumer*, uint64_t&, std::string&);

// The number of samples `path` holds; false with the reason in `error`.
bool count_samples(const std::string& path, uint64_t& count, std::string& error);
// Hands the first `limit` samples of `path` to `consume`; false with the reason.
bool read_samples(const std::string& path, uint64_t limit, const sample_consumer& consume, std::string& error);

}  // namespace korvane_recording
