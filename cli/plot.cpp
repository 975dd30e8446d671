// SPDX-License-Identifier: MIT
// Draws a block, or the columns of a longer recording, in the waveform view's frame and pixel rules.
#include "plot.h"

#include <algorithm>

#include "raster.h"

namespace korvane::cli {

namespace {

// The plot's pixels as a canvas, white before anything is drawn.
raster::Canvas plot_canvas(uint32_t* pixels)
{
    std::fill(pixels, pixels + kPlotWidth * kPlotHeight, raster::kBrush);
    return raster::Canvas{pixels, kPlotWidth, kPlotWidth, kPlotHeight};
}

}  // namespace

void draw_block(const uint8_t* block, uint32_t* pixels)
{
    raster::Painter painter(plot_canvas(pixels));
    draw_waveform(painter, block);
}

void PlotColumns::add(const uint8_t* samples, size_t count)
{
    for (size_t k = 0; k < count && added_ < total_; ++k, ++added_) {
        const uint64_t index = total_ <= kPlotWidth ? added_ : added_ * kPlotWidth / total_;
        Column& c = columns_[index];
        const uint8_t s = samples[k];
        if (!c.used) c.first = s;
        c.used = true;
        c.last = s;
        c.low = std::min(c.low, s);
        c.high = std::max(c.high, s);
    }
}

void draw_columns(const PlotColumns& columns, uint32_t* pixels)
{
    const raster::Canvas canvas = plot_canvas(pixels);
    raster::Painter painter(canvas);
    draw_waveform_frame(painter);
    for (int i = 0; i < kPlotWidth && columns.at(i).used; ++i) {
        const PlotColumns::Column& c = columns.at(i);
        if (i > 0) raster::line(canvas, i - 1, waveform_row(columns.at(i - 1).last), i, waveform_row(c.first));
        // One sample's column is drawn by the lines into and out of it, as in the view; the line's
        // end is left out, so it ends one row below the lowest sample's.
        if (c.low != c.high) raster::line(canvas, i, waveform_row(c.high), i, waveform_row(c.low) + 1);
    }
}

}  // namespace korvane::cli
