// SPDX-License-Identifier: MIT
// The test program's waveform view as a picture: one block drawn with the view's own steps
// (waveform/) in the same pixel rules (platform/raster) as the view draws it in the dialog; a longer
// recording drawn in the same frame, each column the range of the samples that fall in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "waveform.h"

namespace korvane::cli {

constexpr int kPlotSamples = kWaveformSamples;
constexpr int kPlotWidth = kWaveformWidth;
constexpr int kPlotHeight = kWaveformHeight;

// Draws `block` (kPlotSamples samples) into `pixels` (kPlotWidth x kPlotHeight, 0xAARRGGBB).
void draw_block(const uint8_t* block, uint32_t* pixels);

// Up to kPlotWidth samples a column each, as the view draws them; more, `total` samples spread over
// the columns (sample n in column n * kPlotWidth / total), each column keeping its first, last,
// lowest and highest sample.
class PlotColumns {
public:
    struct Column {
        uint8_t first = 0, last = 0, low = 255, high = 0;
        bool used = false;
    };

    explicit PlotColumns(uint64_t total) : total_(total) {}
    // The next samples of the `total`, in order.
    void add(const uint8_t* samples, size_t count);
    const Column& at(int index) const { return columns_[index]; }
    uint64_t added() const { return added_; }

private:
    uint64_t total_;
    uint64_t added_ = 0;
    Column columns_[kPlotWidth];
};

// The view's frame and mid line, then the trace: from each column's last sample to the next one's
// first, and a column holding several samples from its lowest to its highest. For kPlotSamples
// samples the same pixels as draw_block.
void draw_columns(const PlotColumns& columns, uint32_t* pixels);

}  // namespace korvane::cli
