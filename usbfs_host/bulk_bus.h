// SPDX-License-Identifier: MIT
// The one high-speed bus the paced cards share: at most 13 bulk packets of
// 512 bytes per 125 us microframe (53.248 MB/s), whichever cards send them.
// Each card keeps its own pace (one packet per microframe); the bus only
// holds a transfer back when all cards together would exceed its capacity.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include "korvane_wire.h"

namespace korvane::usbfs_host {

class BulkBus {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPacketsPerMicroframe = 13;
    static constexpr size_t kPacket = KORVANE_BLOCK_SIZE;  // the card's bulk endpoints' packet
    static constexpr std::chrono::nanoseconds kMicroframe{125000};

    // A transfer of `bytes` that its card has ready at `card_ready`: when
    // the bus has carried it. The bus time it takes is reserved from now,
    // or from where the transfers before it left the bus busy.
    Clock::time_point reserve(size_t bytes, Clock::time_point card_ready);

private:
    std::mutex mutex_;
    Clock::time_point free_at_{};
};

}  // namespace korvane::usbfs_host
