// SPDX-License-Identifier: MIT
// The options both simulators share, on their own: what each word sets, how far it reads, and the
// values refused as usage errors.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "simulator_options.h"

namespace {

using korvane::simulated_card::SignalKind;
using std::chrono::milliseconds;
using Words = std::vector<std::string>;  // argv[1] onwards; argv[1] is the option read

constexpr milliseconds kDefault = korvane::usbfs_host::kDefaultIdleLimit;

// What read_shared_option makes of `words` from the defaults: whether it took argv[1], and where.
struct Read {
    bool taken;
    int i = 1;
    SignalKind signal = SignalKind::Sine;
    bool pacing = false;
    milliseconds idle_limit = kDefault;
};

Read read(Words words)
{
    std::vector<char*> argv{const_cast<char*>("simulator")};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Read r{false};
    r.taken = korvane::usbfs_host::read_shared_option(
        static_cast<int>(argv.size()) - 1, argv.data(), r.i, r.signal, r.pacing, r.idle_limit);
    return r;
}

struct Accepted {
    Words words;
    int last_read;  // the index the reader leaves i at
    SignalKind signal;
    bool pacing;
    milliseconds idle_limit;
};

void PrintTo(const Accepted& c, std::ostream* os)
{
    for (const std::string& word : c.words) *os << word << ' ';
}

class AcceptedOption : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOption, SetsWhatItNamesAndReadsOnlyItsValue)
{
    const Accepted& c = GetParam();
    const Read r = read(c.words);
    ASSERT_TRUE(r.taken);
    EXPECT_EQ(r.i, c.last_read);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.pacing, c.pacing);
    EXPECT_EQ(r.idle_limit, c.idle_limit);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Simulators, AcceptedOption, ::testing::Values(
    Accepted{{"--pattern", "counter", "--pacing"}, 2, SignalKind::Counter, false, kDefault},
    Accepted{{"--pattern", "sine"}, 2, SignalKind::Sine, false, kDefault},
    Accepted{{"--pacing", "--pattern", "counter"}, 1, SignalKind::Sine, true, kDefault},
    Accepted{{"--idle-limit", "1.5"}, 2, SignalKind::Sine, false, milliseconds(1500)},
    Accepted{{"--idle-limit", "0.0001"}, 2, SignalKind::Sine, false, milliseconds(1)},  // never 0
    Accepted{{"--idle-limit", "86400"}, 2, SignalKind::Sine, false, milliseconds(86400000)}));
// clang-format on

class RefusedOption : public ::testing::TestWithParam<Words> {};

TEST_P(RefusedOption, IsAUsageError) { EXPECT_FALSE(read(GetParam()).taken); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Simulators, RefusedOption, ::testing::Values(
    Words{"--pattern"}, Words{"--pattern", "square"}, Words{"--pattern", ""},
    Words{"--idle-limit"}, Words{"--idle-limit", "0"}, Words{"--idle-limit", "-1"},
    Words{"--idle-limit", "86400.5"}, Words{"--idle-limit", "2s"}, Words{"--idle-limit", ""},
    Words{"--idle-limit", "nan"}, Words{"--cards", "2"}, Words{"--pacing=1"}));
// clang-format on

}  // namespace
