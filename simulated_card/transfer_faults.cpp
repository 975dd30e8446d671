// SPDX-License-Identifier: MIT
// A simulated device's fault table: faults armed per endpoint, taken in turn, given back.
#include "transfer_faults.h"

namespace korvane::simulated_card {

void TransferFaults::arm(uint8_t endpoint, TransferFault fault, int count, int after)
{
    Armed& armed = armed_[endpoint_slot(endpoint)];
    if (fault.kind == FaultKind::None || count == 0) {
        armed = Armed{};
        return;
    }
    armed = Armed{fault, std::max(after, 0), count < 0 ? -1 : count};
}

}  // namespace korvane::simulated_card
