// SPDX-License-Identifier: MIT
// The baseline of the Python benchmark: the core's channel-three read in a C++ loop on card 0.
//   core_read_loop READS BLOCK_SIZE   prints the nanoseconds per read
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korvane_core.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s READS BLOCK_SIZE\n", argv[0]);
        return 2;
    }
    const long reads = std::atol(argv[1]);
    const auto block_size = static_cast<uint32_t>(std::atol(argv[2]));
    korvane::core::Connection card;
    if (korvane::core::Connection::open(0u, card).status != korvane::core::OpenStatus::Ok) {
        std::fprintf(stderr, "core_read_loop: no card to open\n");
        return 3;
    }
    std::vector<uint8_t> block(block_size);
    long failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < reads; ++i) failed += !card.read_channel3(block.data(), block_size).complete(block_size);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", took.count() / static_cast<double>(reads));
    return failed == 0 ? 0 : 1;
}
