// SPDX-License-Identifier: MIT
// The pixels as the RGB bytes that both PNG backends take.
#include "png_writer.h"

namespace korvane::cli {

// Shifts by 16, 8 and 0 pick the channels whatever the machine's byte order: 0xFF102030 gives 10
// 20 30.
std::vector<uint8_t> rgb_bytes(const uint32_t* pixels, int width, int height)
{
    // Widened before multiplying, so the product is not computed in int.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb(3 * count);
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    return rgb;
}

}  // namespace korvane::cli
