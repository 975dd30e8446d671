// SPDX-License-Identifier: MIT
#include "sample_rate.h"

#include <cmath>
#include <cstdlib>

namespace korvane_recording {

namespace {

// Higher than any USB 2.0 card can deliver one-byte samples at, with room for a typo's extra digit.
constexpr double kHighestRate = 1e9;

}  // namespace

bool parse_sample_rate(const std::string& text, double& hz, std::string& error)
{
    error = "'" + text + "' is not a sample rate: give hertz with an optional k, M or G (4.096M, 500k)";
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value)) return false;
    std::string rest(end);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    double scale = 1;
    if (!rest.empty() && (rest[0] == 'k' || rest[0] == 'K')) scale = 1e3;
    if (!rest.empty() && rest[0] == 'M') scale = 1e6;
    if (!rest.empty() && (rest[0] == 'G' || rest[0] == 'g')) scale = 1e9;
    if (scale != 1) rest.erase(0, 1);
    if (!rest.empty() && rest != "Hz" && rest != "hz") return false;
    value *= scale;
    if (!(value > 0)) {
        error = "the sample rate must be above 0 Hz";
        return false;
    }
    if (value > kHighestRate) {
        error = "'" + text + "' is above 1 GHz, more than a USB card delivers";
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

}  // namespace korvane_recording
