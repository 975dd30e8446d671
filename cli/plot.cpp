// SPDX-License-Identifier: MIT
#include "plot.h"

#include <algorithm>

#include "Raster.h"

namespace korvane_cli {

namespace {

// The white frame first, since it erases whatever was there, then the mid line.
raster::Canvas draw_frame(uint32_t* pixels)
{
    std::fill(pixels, pixels + kPlotWidth * kPlotHeight, raster::kBrush);
    raster::Canvas canvas;
    canvas.bits = pixels;
    canvas.stride = kPlotWidth;
    canvas.width = kPlotWidth;
    canvas.height = kPlotHeight;
    raster::Rectangle(canvas, 0, 0, kPlotSamples, kPlotHeight);
    raster::Line(canvas, 0, 128, kPlotSamples, 128);
    return canvas;
}

}  // namespace

// The view's paint, step for step: sample s of column i on row 256 - s.
void draw_waveform(const uint8_t* block, uint32_t* pixels)
{
    const raster::Canvas canvas = draw_frame(pixels);
    for (int i = 1; i < kPlotSamples; ++i) raster::Line(canvas, i - 1, 256 - block[i - 1], i, 256 - block[i]);
}

void plot_columns::add(const uint8_t* samples, size_t count)
{
    for (size_t k = 0; k < count && added_ < total_; ++k, ++added_) {
        const uint64_t index = total_ <= kPlotWidth ? added_ : added_ * kPlotWidth / total_;
        column& c = columns_[index];
        const uint8_t s = samples[k];
        if (!c.used) c.first = s;
        c.used = true;
        c.last = s;
        c.low = std::min(c.low, s);
        c.high = std::max(c.high, s);
    }
}

void draw_columns(const plot_columns& columns, uint32_t* pixels)
{
    const raster::Canvas canvas = draw_frame(pixels);
    for (int i = 0; i < kPlotWidth && columns.at(i).used; ++i) {
        const plot_columns::column& c = columns.at(i);
        if (i > 0) raster::Line(canvas, i - 1, 256 - columns.at(i - 1).last, i, 256 - c.first);
        // One sample's column is drawn by the lines into and out of it, as in the view.
        if (c.low != c.high) raster::Line(canvas, i, 256 - c.high, i, 257 - c.low);
    }
}

}  // namespace korvane_cli
