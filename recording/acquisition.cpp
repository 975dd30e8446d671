// SPDX-License-Identifier: MIT
// The acquisition loop: reads a card's blocks into a recorder until a limit, a signal or a failure ends it.
#include "acquisition.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace korvane::recording {

namespace core = korvane::core;

std::string ReadCounts::text() const
{
    return std::to_string(short_reads) + " short read" + (short_reads == 1 ? "" : "s") + ", " +
           std::to_string(failed_reads) + " failed read" + (failed_reads == 1 ? "" : "s");
}

AcquisitionResult acquire(core::Connection& card, Recorder& file, const AcquisitionPlan& plan)
{
    using Steady = std::chrono::steady_clock;
    constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
    const auto seconds_since = [](Steady::time_point start) {
        return std::chrono::duration<double>(Steady::now() - start).count();
    };
    const auto time_limit = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(plan.seconds));

    std::unique_ptr<uint8_t[]> block(new uint8_t[plan.block_size]);
    AcquisitionResult result;
    ReadCounts& counts = result.counts;
    int nothing_in_a_row = 0;
    const Steady::time_point start = Steady::now();
    Steady::time_point next_progress = start + kProgressPeriod;
    for (;;) {
        if (plan.stopped && plan.stopped()) {
            result.end = AcquisitionEnd::Stopped;
            break;
        }
        if (plan.blocks && counts.reads >= plan.blocks) break;
        uint32_t length = plan.block_size;
        if (plan.bytes) {
            if (counts.bytes >= plan.bytes) break;
            length = static_cast<uint32_t>(std::min<uint64_t>(length, plan.bytes - counts.bytes));
        }
        if (plan.before_read && !plan.before_read()) {
            result.end = AcquisitionEnd::BeforeFailed;
            break;
        }
        size_t asked = length;
        const core::Transfer got =
            plan.read ? plan.read(block.get(), length, asked) : card.read_channel3(block.get(), length);
        if (got.failed() && plan.stopped && plan.stopped()) {
            result.end = AcquisitionEnd::Stopped;
            break;
        }
        counts.count(got, asked);
        if (got.failed() && (got.error == -ENODEV || plan.give_up_after == 0)) {
            result.end = got.error == -ENODEV ? AcquisitionEnd::CardGone : AcquisitionEnd::ReadFailed;
            result.last = got;
            break;
        }
        if (got.bytes == 0 && plan.give_up_after) {
            // An unplugged card's last reads fail, or move nothing, before the host drops it and
            // reads say -ENODEV: before giving up on them, the loop asks whether the card left.
            if (++nothing_in_a_row >= plan.give_up_after) {
                result.end = card.left_bus() ? AcquisitionEnd::CardGone : AcquisitionEnd::GaveUp;
                result.last = got;
                break;
            }
        } else {
            nothing_in_a_row = 0;
            if (!file.write(block.get(), static_cast<size_t>(got.bytes), asked)) {
                result.end = AcquisitionEnd::WriteFailed;
                break;
            }
        }
        const Steady::time_point now = Steady::now();
        if (plan.seconds > 0 && now - start >= time_limit) break;
        if (plan.progress && now >= next_progress) {
            next_progress = now + kProgressPeriod;
            plan.progress(counts, seconds_since(start));
        }
    }
    result.seconds = seconds_since(start);
    return result;
}

}  // namespace korvane::recording
