// SPDX-License-Identifier: MIT
// Parses --samplerate (4.096M, 500k) and measures a rate from a recording's bytes and time.
#include "sample_rate.h"

#include <cmath>
#include <cstdlib>

namespace korvane::recording {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the decimal number at the start of `text` ends: digits, optionally a point and more digits (at
// least one digit in all), optionally an exponent (e or E, a sign, digits); 0 when there is none. No
// sign, blank, hexadecimal, inf or nan: only what a bench user types for a rate.
size_t decimal_end(const std::string& text)
{
    size_t end = 0, digits = 0;
    while (end < text.size() && is_digit(text[end])) ++end, ++digits;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && is_digit(text[end])) ++end, ++digits;
    }
    if (digits == 0) return 0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t at = end + 1;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t first = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at == first) return 0;
        end = at;
    }
    return end;
}

}  // namespace

bool parse_sample_rate(const std::string& text, double& hz, std::string& error)
{
    error = "'" + text + "' is not a sample rate: give hertz as a decimal number with an optional k, M or G " +
            "(4.096M, 500k)";
    const size_t end = decimal_end(text);
    if (end == 0) return false;
    std::string rest = text.substr(end);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    double scale = 1;
    if (!rest.empty() && (rest[0] == 'k' || rest[0] == 'K')) scale = 1e3;
    if (!rest.empty() && rest[0] == 'M') scale = 1e6;
    if (!rest.empty() && (rest[0] == 'G' || rest[0] == 'g')) scale = 1e9;
    if (scale != 1) rest.erase(0, 1);
    if (!rest.empty() && rest != "Hz" && rest != "hz") return false;
    // The syntax is checked above, so strtod reads exactly the number (a huge exponent gives inf).
    const double value = std::strtod(text.substr(0, end).c_str(), nullptr) * scale;
    if (!(value >= kLowestSampleRate && value <= kHighestSampleRate)) {
        error = "'" + text + "' is not from 1 Hz to 1 GHz (the rates a USB card delivers one-byte samples at)";
        return false;
    }
    hz = value;
    error.clear();
    return true;
}

double measured_sample_rate(uint64_t bytes, double seconds)
{
    return seconds > 0 && bytes > 0 ? static_cast<double>(bytes) / seconds : 0;
}

uint32_t whole_hertz(double hz)
{
    const double rounded = std::floor(hz + 0.5);
    return rounded < 1 ? 1 : rounded > 4e9 ? 4000000000u : static_cast<uint32_t>(rounded);
}

}  // namespace korvane::recording
