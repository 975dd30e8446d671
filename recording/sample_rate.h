// SPDX-License-Identifier: MIT
// The sample rate a recording is written with: given by the user (the card reports none), or
// measured over the recording as the bytes it holds over the time it took.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::recording {

// The rates --samplerate takes: from 1 Hz (every header holds whole hertz) to 1 GHz (more than any USB
// 2.0 card delivers one-byte samples at, with room for a typo's extra digit to be caught).
inline constexpr double kLowestSampleRate = 1;
inline constexpr double kHighestSampleRate = 1e9;

// "4.096M", "500k", "4096000", "2.5 MHz", "1e6": a rate in hertz from kLowestSampleRate to
// kHighestSampleRate, as a decimal number (digits, a point, an exponent) with an optional SI prefix
// (k, M, G) and an optional "Hz". False with the reason in `error` for anything else: a sign, a blank
// before the number, a hexadecimal number, inf, nan.
bool parse_sample_rate(const std::string& text, double& hz, std::string& error);

// The rate a recording of `bytes` one-byte samples taken over `seconds` shows; 0 when it cannot tell.
double measured_sample_rate(uint64_t bytes, double seconds);

// A rate as the whole hertz that WAV headers and sigrok sessions hold (at least 1).
uint32_t whole_hertz(double hz);

}  // namespace korvane::recording
