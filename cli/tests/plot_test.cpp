// SPDX-License-Identifier: MIT
// A long recording drawn in the view's frame: the range of each column's samples, so a spike between
// the samples a plain decimation would pick still shows; one block stays the view's own drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster.h"
#include "trace_fixture.h"
#include "plot.h"

using namespace korvane::cli;

namespace {

std::vector<uint32_t> draw(const std::vector<uint8_t>& samples)
{
    PlotColumns columns(samples.size());
    columns.add(samples.data(), samples.size());
    std::vector<uint32_t> pixels(kPlotWidth * kPlotHeight);
    draw_columns(columns, pixels.data());
    return pixels;
}

bool inked(const std::vector<uint32_t>& pixels, int x, int sample)
{
    return pixels[(256 - sample) * kPlotWidth + x] == korvane::raster::kPen;
}

}  // namespace

TEST(Plot, OneBlockIsTheViewsDrawing)
{
    std::vector<uint8_t> block(kPlotSamples);
    for (int i = 0; i < kPlotSamples; ++i) block[i] = static_cast<uint8_t>(128 + 100 * ((i / 37) % 2 ? 1 : -1) + i % 7);
    std::vector<uint32_t> view(kPlotWidth * kPlotHeight);
    draw_block(block.data(), view.data());
    EXPECT_EQ(draw(block), view);
}

// The view's reference images, computed from the drawing rules with no pen of ours: one block's plot
// has exactly their black pixels, and white everywhere else.
TEST(Plot, OneBlockMatchesTheViewsReferenceImages)
{
    for (const char* name : {"initial_sine", "full_swing", "random_seed_8"}) {
        SCOPED_TRACE(name);
        TraceFixture fixture;
        std::string error;
        ASSERT_TRUE(read_trace_fixture(std::string(KORVANE_TRACE_FIXTURES) + "/" + name + ".trace", &fixture, &error))
            << error;
        std::vector<uint32_t> pixels(kPlotWidth * kPlotHeight);
        draw_block(fixture.samples.data(), pixels.data());
        int differing = 0;
        for (int y = 0; y < kPlotHeight; ++y)
            for (int x = 0; x < kPlotWidth; ++x) {
                const uint32_t expected = fixture.is_black(x, y) ? korvane::raster::kPen : korvane::raster::kBrush;
                if (pixels[y * kPlotWidth + x] != expected && differing++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST(Plot, EachColumnShowsItsWholeRange)
{
    // 1000 samples a column and some, flat at 128 but for one high and one low sample.
    const size_t total = kPlotWidth * 1000 + 123;
    std::vector<uint8_t> samples(total, 128);
    const size_t high_at = 100 * total / kPlotWidth + 517, low_at = 300 * total / kPlotWidth + 3;
    samples[high_at] = 250;
    samples[low_at] = 5;
    const std::vector<uint32_t> pixels = draw(samples);
    for (int s = 128; s <= 250; ++s) EXPECT_TRUE(inked(pixels, 100, s)) << "column 100, sample " << s;
    for (int s = 5; s <= 128; ++s) EXPECT_TRUE(inked(pixels, 300, s)) << "column 300, sample " << s;
    EXPECT_FALSE(inked(pixels, 101, 200));
    EXPECT_FALSE(inked(pixels, 299, 50));
    // The last sample lands in the last column.
    PlotColumns columns(total);
    columns.add(samples.data(), samples.size());
    EXPECT_TRUE(columns.at(kPlotWidth - 1).used);
    EXPECT_EQ(columns.added(), total);
}
