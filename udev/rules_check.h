// SPDX-License-Identifier: MIT
// A checker of udev rules files, for a udevadm without "verify"; udev itself is not needed.
//
// A checker for udev rules files, for systems whose udevadm has no
// "verify" (udev before 253). It follows the rules grammar of udev(7):
// comments, backslash continuations, comma-separated KEY[{attr}] OP "value"
// pairs, which keys match (==, !=) and which assign (=, +=, -=, :=), which
// keys need, allow or refuse an {attr}, octal MODE values, and GOTO targets.
// It is stricter than udev in two points: pairs must be separated by commas
// (udev also takes bare whitespace), and a MODE that lets everybody write is
// refused, which our rules never want.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::udev {

struct Problem {
    int line;  // 1-based, the first line of a continued rule
    std::string message;
};

// Every problem found in the text of one rules file; empty when it is valid.
std::vector<Problem> check(std::string_view text);

}  // namespace korvane::udev
