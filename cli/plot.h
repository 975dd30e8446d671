// SPDX-License-Identifier: MIT
// The test program's waveform view as a picture: one block drawn with the same calls, the same pixel
// rules (platform/raster) and the same size as the view draws it in the dialog.
#pragma once

#include <cstdint>

namespace korvane_cli {

constexpr int kPlotSamples = 512;
constexpr int kPlotWidth = 512;
constexpr int kPlotHeight = 257;

// Draws `block` (kPlotSamples samples) into `pixels` (kPlotWidth x kPlotHeight, 0xAARRGGBB).
void draw_waveform(const uint8_t* block, uint32_t* pixels);

}  // namespace korvane_cli
