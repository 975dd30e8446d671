// SPDX-License-Identifier: MIT
// The shared high-speed bus's reservations: when a paced card's transfer has been carried.
#include "bulk_bus.h"

#include <algorithm>

namespace korvane::usbfs_host {

// Rounds a transfer up to whole packets and books its bus time after earlier reservations, under a
// lock so that concurrent callers share one timeline.
BulkBus::Clock::time_point BulkBus::reserve(size_t bytes, Clock::time_point card_ready)
{
    const auto packets = static_cast<int64_t>((bytes + kPacket - 1) / kPacket);
    const auto busy = std::chrono::duration_cast<Clock::duration>(packets * kMicroframe / kPacketsPerMicroframe);
    std::lock_guard lock(mutex_);
    // An idle bus saves up no time: a free_at_ in the past gives way to now.
    free_at_ = std::max(free_at_, Clock::now()) + busy;
    return std::max(card_ready, free_at_);
}

}  // namespace korvane::usbfs_host
