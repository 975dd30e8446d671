// SPDX-License-Identifier: MIT
// Parses the command line's counts, durations and bytes, with a reason that names what is wrong.
#include "numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvane::cli {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns false in every case, so that a parser can set the reason and fail in one return
// statement.
bool out_of_range(const std::string& text, const std::string& low, const std::string& high, std::string& why)
{
    why = text + " is not from " + low + " to " + high;
    return false;
}

std::string seconds_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool parse_whole(const std::string& text, uint64_t low, uint64_t high, uint64_t& value, std::string& why)
{
    if (text.empty()) {
        why = "a number is needed";
        return false;
    }
    uint64_t number = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            why = text + " is not a whole decimal number";
            return false;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, which would wrap around silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes,
        // while a 6 is refused.
        if (number > (UINT64_MAX - digit) / 10)
            return out_of_range(text, std::to_string(low), std::to_string(high), why);
        number = number * 10 + digit;
    }
    if (number < low || number > high) return out_of_range(text, std::to_string(low), std::to_string(high), why);
    // The caller's value is written only here, so a refused text leaves it unchanged.
    value = number;
    return true;
}

bool parse_seconds(const std::string& text, double low, double high, double& value, std::string& why)
{
    // The number: digits, optionally a point and more digits, at least one digit in all.
    size_t end = 0, digits = 0;
    while (end < text.size() && is_digit(text[end])) ++end, ++digits;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && is_digit(text[end])) ++end, ++digits;
    }
    // Whatever follows the number has to be a unit in full: 1e3 leaves e3 and 1.5.2 leaves .2, and
    // both are refused below.
    const std::string unit = text.substr(end);
    double scale = 0;
    if (unit.empty() || unit == "s")
        scale = 1;
    else if (unit == "ms")
        scale = 1e-3;
    else if (unit == "m")
        scale = 60;
    else if (unit == "h")
        scale = 3600;
    // scale is still 0 after an unknown unit, and digits is 0 for an empty text, a lone point or a
    // leading sign.
    if (digits == 0 || scale == 0) {
        why = text + " is not a duration (a decimal number of seconds, or with a unit: 100ms, 2s, 5m, 1h)";
        return false;
    }
    // strtod sees only digits and a point here, never nan, inf or an exponent. The limits apply to
    // the scaled result: 1.5m is checked as 90 seconds.
    const double seconds = std::strtod(text.substr(0, end).c_str(), nullptr) * scale;
    // A long enough row of digits overflows to infinity, which is refused here even if the upper
    // limit were infinite.
    if (!std::isfinite(seconds) || seconds < low || seconds > high)
        return out_of_range(text, seconds_text(low) + " s", seconds_text(high) + " s", why);
    value = seconds;
    return true;
}

bool parse_byte(const std::string& text, uint8_t& value, std::string& why)
{
    uint64_t number = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // At most two hex digits get past this test, so number stays within 255 and the cast at
        // the end loses nothing: 0xA5 becomes 10 * 16 + 5 = 165.
        if (text.size() > 4) return out_of_range(text, "0x00", "0xFF", why);
        for (size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            const int digit = is_digit(c)              ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0) {
                why = text + " is not a hexadecimal byte";
                return false;
            }
            number = number * 16 + static_cast<unsigned>(digit);
        }
    } else if (!parse_whole(text, 0, 255, number, why)) {
        return false;
    }
    value = static_cast<uint8_t>(number);
    return true;
}

}  // namespace korvane::cli
