// SPDX-License-Identifier: MIT
// The fault table a transport keeps: what each transfer takes, and a fault a gadget gives back
// when the host never saw its transfer.
#include "transfer_faults.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using korvane::simulated_card::FaultKind;
using korvane::simulated_card::TransferFault;

struct GiveBackCase {
    const char* name;
    TransferFault armed;
    int count;                     // as armed, before one transfer takes its fault
    TransferFault rearmed;         // armed again after the take, before the give-back (kind None: not)
    std::vector<FaultKind> takes;  // what the transfers after the give-back take
};

void PrintTo(const GiveBackCase& c, std::ostream* os) { *os << c.name; }

class GiveBack : public ::testing::TestWithParam<GiveBackCase> {};

TEST_P(GiveBack, PutsTheUnseenFaultFirst)
{
    const GiveBackCase& c = GetParam();
    korvane::simulated_card::TransferFaults faults;
    faults.arm(0x83, c.armed, c.count);
    const TransferFault taken = faults.take(0x83);
    if (c.rearmed.kind != FaultKind::None) faults.arm(0x83, c.rearmed);
    faults.give_back(0x83, taken);
    std::vector<FaultKind> takes;
    for (size_t i = 0; i < c.takes.size(); ++i) takes.push_back(faults.take(0x83).kind);
    EXPECT_EQ(takes, c.takes);
    EXPECT_EQ(faults.take(0x02).kind, FaultKind::None) << "another endpoint";
}

INSTANTIATE_TEST_SUITE_P(Cases, GiveBack,
    ::testing::Values(GiveBackCase{"TheOnlyOne", {FaultKind::Stall}, 1, {}, {FaultKind::Stall, FaultKind::None}},
        GiveBackCase{"OneOfThree", {FaultKind::Short, 0}, 3, {},
            {FaultKind::Short, FaultKind::Short, FaultKind::Short, FaultKind::None}},
        GiveBackCase{"ForEverStaysForEver", {FaultKind::Corrupt}, -1, {},
            {FaultKind::Corrupt, FaultKind::Corrupt, FaultKind::Corrupt}},
        GiveBackCase{
            "ANewerFaultWins", {FaultKind::Stall}, 2, {FaultKind::Timeout}, {FaultKind::Timeout, FaultKind::None}}));

}  // namespace
