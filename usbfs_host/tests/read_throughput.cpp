// SPDX-License-Identifier: MIT
// Prints what reads cost through the whole stack: libKorvane, Debian's
// libusb 0.1, umockdev's preload and the host's ioctl handler. Run it
// through the host, e.g.
//   korvane_usbfs_host --pattern counter [--pacing] -- usbfs_read_throughput
// Figures are for comparing lengths within one run; the machine is shared.
#include <chrono>
#include <cstdio>
#include <vector>

#include "Korvane.h"

int main()
{
    if (mivra_init() < 1 || mivra_open(0) != 0) {
        std::fprintf(stderr, "no card: run this through korvane_usbfs_host\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    constexpr int kCalls = 1000;

    const auto control_begin = Clock::now();
    for (int i = 0; i < kCalls; ++i) mivra_get_version();
    const double control_us = std::chrono::duration<double, std::micro>(Clock::now() - control_begin).count() / kCalls;
    std::printf("%-28s %10.1f us/call\n", "control (get_version)", control_us);

    std::printf("%-28s %10s %10s %10s\n", "channel 3 read", "us/read", "MB/s", "vs 512 B");
    double base = 0;
    for (size_t length : {512u, 4096u, 16384u, 65536u}) {
        std::vector<uint8_t> buffer(length);
        int failures = 0;
        const auto begin = Clock::now();
        for (int i = 0; i < kCalls; ++i) failures += mivra_read_channel3(static_cast<uint32_t>(length), buffer.data());
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kCalls;
        if (base == 0) base = us;
        std::printf("%6zu B x %-19d %10.1f %10.1f %9.2fx%s\n", length, kCalls, us, length / us, us / base,
            failures ? "  (some reads failed)" : "");
    }
    mivra_close();
    return 0;
}
