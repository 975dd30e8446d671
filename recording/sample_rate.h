// SPDX-License-Identifier: MIT
// The sample rate a recording is written with: given by the user (the card reports none), or
// measured over the recording as the bytes it holds over the time it took.
#pragma once

#include <cstdint>
#include <string>

namespace korvane_recording {

// "4.096M", "500k", "4096000", "2.5 MHz", "1e6": a positive rate in hertz with an optional SI prefix
// (k, M, G) and an optional "Hz". False with the reason in `error` for anything else.
bool parse_sample_rate(const std::string& text, double& hz, std::string& error);

// The rate a recording of `bytes` one-byte samples taken over `seconds` shows; 0 when it cannot tell.
double measured_sample_rate(uint64_t bytes, double seconds);

// A rate as the whole hertz that WAV headers and sigrok sessions hold (at least 1).
uint32_t whole_hertz(double hz);

}  // namespace korvane_recording
