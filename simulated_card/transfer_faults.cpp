// SPDX-License-Identifier: MIT
#include "transfer_faults.h"

namespace simcard {

void TransferFaults::arm(uint8_t endpoint, TransferFault fault, int count, int after)
{
    Armed &armed = armed_[endpoint_slot(endpoint)];
    if (fault.kind == FaultKind::None || count == 0) {
        armed = Armed{};
        return;
    }
    armed = Armed{fault, std::max(after, 0), count < 0 ? -1 : count};
}

TransferFault TransferFaults::take(uint8_t endpoint)
{
    Armed &armed = armed_[endpoint_slot(endpoint)];
    if (armed.count == 0) return {};
    if (armed.after > 0) {
        --armed.after;
        return {};
    }
    if (armed.count > 0) --armed.count;
    return armed.fault;
}

}  // namespace simcard
