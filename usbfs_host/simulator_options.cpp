// SPDX-License-Identifier: MIT
// The simulators' shared options: what each accepts and what it sets.
#include "simulator_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::usbfs_host {
namespace {

bool parse_idle_limit(const char* text, std::chrono::milliseconds& out)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Written as !(value > 0) so that NaN, which strtod accepts, is refused along with zero and
    // negatives; infinity fails the upper bound.
    if (!text[0] || *end || !(value > 0) || value > 86400) return false;
    // Rounds to whole milliseconds but not down to zero: "2.5" gives 2500, and "0.0001" rounds to
    // 0 and is raised to 1.
    out = std::chrono::milliseconds(std::max<long long>(1, std::llround(value * 1000)));
    return true;
}

}  // namespace

bool read_shared_option(int argc, char** argv, int& i, simulated_card::SignalKind& signal, bool& pacing,
    std::chrono::milliseconds& idle_limit)
{
    const char* arg = argv[i];
    // Null when the option is the last word, which makes the options that need a value fall
    // through to false.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--pattern") == 0 && value &&
        (std::strcmp(value, "counter") == 0 || std::strcmp(value, "sine") == 0)) {
        signal =
            std::strcmp(value, "counter") == 0 ? simulated_card::SignalKind::Counter : simulated_card::SignalKind::Sine;
        // Leaves i on the value, not after it: the caller's loop does the last step.
        ++i;
        return true;
    }
    if (std::strcmp(arg, "--pacing") == 0) {
        pacing = true;
        return true;
    }
    // parse_idle_limit writes only on success, so a refused value leaves the caller's limit
    // unchanged.
    if (std::strcmp(arg, "--idle-limit") == 0 && value && parse_idle_limit(value, idle_limit)) {
        ++i;
        return true;
    }
    return false;
}

bool answer_help_or_version(const char* arg, const char* program_name, void (*help)())
{
    if (std::strcmp(arg, "--help") == 0) {
        help();
        return true;
    }
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s %s\n", program_name, KORVANE_VERSION);
        return true;
    }
    return false;
}

}  // namespace korvane::usbfs_host
