// SPDX-License-Identifier: MIT
// The numbers of the command line: decimal whole numbers (a leading zero is still decimal), hex only
// where the manual says so (a byte as 0xNN), finite durations with sigrok-cli's units. Each returns
// false with a reason that names the problem (the caller names the option).
#pragma once

#include <cstdint>
#include <string>

namespace korvane::cli {

// Digits 0-9 only, from `low` to `high`.
bool parse_whole(const std::string& text, uint64_t low, uint64_t high, uint64_t& value, std::string& why);

// A duration in seconds, from `low` to `high`: a decimal number ("2", "0.25") with an optional unit
// ms, s, m or h ("100ms", "2s", "5m", "1h"); no exponent, nan or inf.
bool parse_seconds(const std::string& text, double low, double high, double& value, std::string& why);

// A byte: decimal 0-255 or 0x00-0xFF.
bool parse_byte(const std::string& text, uint8_t& value, std::string& why);

}  // namespace korvane::cli
