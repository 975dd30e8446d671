// SPDX-License-Identifier: MIT
#include "plot.h"

#include <algorithm>

#include "Raster.h"

namespace korvane_cli {

// The view's paint, step for step: the white frame first, since it erases whatever was there, then
// the mid line, then the trace, sample s of column i on row 256 - s.
void draw_waveform(const uint8_t* block, uint32_t* pixels)
{
    std::fill(pixels, pixels + kPlotWidth * kPlotHeight, raster::kBrush);
    raster::Canvas canvas;
    canvas.bits = pixels;
    canvas.stride = kPlotWidth;
    canvas.width = kPlotWidth;
    canvas.height = kPlotHeight;
    raster::Rectangle(canvas, 0, 0, kPlotSamples, kPlotHeight);
    raster::Line(canvas, 0, 128, kPlotSamples, 128);
    for (int i = 1; i < kPlotSamples; ++i) raster::Line(canvas, i - 1, 256 - block[i - 1], i, 256 - block[i]);
}

}  // namespace korvane_cli
