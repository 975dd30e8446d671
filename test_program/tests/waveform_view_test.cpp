// SPDX-License-Identifier: MIT
// The waveform view as it appears on screen: its pixels are read back from
// the view's own control in the shown dialog, after the platform painted it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/testing/testing.h"
#include "test_support/test_support.h"
#include "test_support/virtual_bus.h"
#include "test_support/qt/qt_support.h"

namespace {

using namespace korvane::test_support;

constexpr QRgb kBlack = 0xFF000000u;

bool is_black(const QImage& image, int x, int y) { return (image.pixel(x, y) | 0xFF000000u) == kBlack; }

// Pixel defects found, the first few described.
class Defects {
public:
    void add(const std::string& what)
    {
        if (count_++ < 5) first_ += (first_.empty() ? "" : "; ") + what;
    }
    // Passes when none was found; else says how many and the first.
    ::testing::AssertionResult none() const
    {
        if (count_ == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << count_ << " defects: " << first_;
    }

private:
    int count_ = 0;
    std::string first_;
};

std::string at(const char* what, int column, int row = -1)
{
    return std::string(what) + " " + std::to_string(column) + (row < 0 ? "" : ", row " + std::to_string(row));
}

// Frame on columns 0 and 511 and rows 0 and 256, mid line on row 128.
Defects frame_and_mid_line(const QImage& image)
{
    Defects defects;
    for (int x = 0; x < 512; ++x) {
        if (!is_black(image, x, 0)) defects.add(at("top edge, column", x));
        if (!is_black(image, x, 256)) defects.add(at("bottom edge, column", x));
        if (!is_black(image, x, 128)) defects.add(at("mid line, column", x));
    }
    for (int y = 0; y <= 256; ++y) {
        if (!is_black(image, 0, y)) defects.add(at("left edge, row", y));
        if (!is_black(image, 511, y)) defects.add(at("right edge, row", y));
    }
    return defects;
}

// Inside the frame, every black pixel of column x (1..510) off the mid line
// belongs to the segments that meet at sample x, so it lies between the rows
// of samples x-1 and x+1 and sample x's own row; sample x's row is black.
Defects trace(const QImage& image, const uint8_t* samples)
{
    Defects defects;
    for (int x = 1; x < 511; ++x) {
        const int row = 256 - samples[x];
        const int top = std::min({256 - samples[x - 1], row, 256 - samples[x + 1]});
        const int bottom = std::max({256 - samples[x - 1], row, 256 - samples[x + 1]});
        if (!is_black(image, x, row)) defects.add(at("sample not drawn: column", x, row));
        for (int y = 1; y < 256; ++y) {
            if (y == 128 || (y >= top && y <= bottom)) continue;
            if (is_black(image, x, y)) defects.add(at("stray pixel at column", x, y));
        }
    }
    return defects;
}

class WaveformViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        simulate_cards(0);
        dlg_ = show_dialog();
        ASSERT_NE(dlg_, nullptr);
    }

    std::unique_ptr<TickCountingDlg> dlg_;
};

TEST_F(WaveformViewTest, InitialSineHasTheReferenceValues)
{
    // Samples first..last hold the value.
    const int table[][3] = {
        // clang-format off
        {0, 0, 128},     {1, 1, 131},     {2, 2, 134},     {3, 3, 137},     {4, 4, 140},
        {16, 16, 176},   {32, 32, 218},   {48, 48, 246},   {58, 58, 254},   {59, 69, 255},
        {96, 96, 218},   {127, 127, 131}, {128, 128, 128}, {129, 129, 124}, {160, 160, 37},
        {186, 186, 1},   {187, 197, 0},   {198, 198, 1},   {224, 224, 37},  {255, 255, 124},
        {256, 256, 127}, {257, 257, 131}, {288, 288, 218}, {320, 320, 255}, {384, 384, 128},
        {416, 416, 37},  {443, 453, 0},   {480, 480, 37},  {511, 511, 124},
        // clang-format on
    };
    const QImage image = painted_client_area(dlg_->m_view);
    for (const auto& row : table) {
        for (int i = row[0]; i <= row[1]; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            EXPECT_EQ(dlg_->m_view.Data()[i], row[2]);
            EXPECT_TRUE(is_black(image, i, 256 - row[2]));
        }
    }
}

// The second period repeats the first except at its first sample.
TEST_F(WaveformViewTest, InitialSineRepeatsWithOneException)
{
    const uint8_t* data = dlg_->m_view.Data();
    for (int i = 1; i < 256; ++i) EXPECT_EQ(data[256 + i], data[i]) << i;
    EXPECT_EQ(data[0], 128);
    EXPECT_EQ(data[256], 127);
}

TEST_F(WaveformViewTest, InitialSineIsDrawnWithFrameAndMidLine)
{
    const QImage image = painted_client_area(dlg_->m_view);
    ASSERT_TRUE(image.width() >= 512 && image.height() >= 257);
    EXPECT_TRUE(frame_and_mid_line(image).none());
    EXPECT_TRUE(trace(image, dlg_->m_view.Data()).none());
}

// Flat blocks land on fixed rows: 128 on the mid line, 0 on the bottom
// edge, 255 just below the top edge. Nothing else inside the frame.
TEST_F(WaveformViewTest, FlatBlockLandsOnItsRow)
{
    const struct {
        int sample;
        int row;
    } cases[] = {{128, 128}, {0, 256}, {255, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("sample " + std::to_string(c.sample));
        std::vector<uint8_t> block(512, static_cast<uint8_t>(c.sample));
        dlg_->m_view.SetData(512, block.data());
        const QImage image = painted_client_area(dlg_->m_view);
        EXPECT_TRUE(frame_and_mid_line(image).none());
        Defects defects;
        for (int x = 1; x < 511; ++x) {
            for (int y = 1; y < 256; ++y) {
                const bool expected = y == c.row || y == 128;
                if (is_black(image, x, y) != expected) defects.add(at("column", x, y));
            }
        }
        for (int x = 0; x < 511; ++x)
            if (!is_black(image, x, c.row)) defects.add(at("trace missing at column", x));
        EXPECT_TRUE(defects.none());
    }
}

// SetData takes min(length, 512) samples from the left; the rest keep
// what they showed, and every call repaints, even one that changes nothing.
TEST_F(WaveformViewTest, SetDataTakesAtMost512Samples)
{
    const struct {
        uint32_t length;
        int replaced;
    } cases[] = {{0, 0}, {1, 1}, {100, 100}, {511, 511}, {512, 512}, {513, 512}, {0xFFFFFFFFu, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        dlg_.reset();
        dlg_ = show_dialog();  // each case from the initial sine, no repaint due
        ASSERT_NE(dlg_, nullptr);
        ViewStatic& view = dlg_->m_view;
        const std::vector<uint8_t> before(view.Data(), view.Data() + 512);
        // Exactly 512 bytes, so that a read past them shows under AddressSanitizer.
        auto block = std::make_unique<uint8_t[]>(512);
        for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(i % 7 == 0 ? 30 : 200);

        QCoreApplication::processEvents();
        PaintCounter paints(view);
        view.SetData(c.length, block.get());
        EXPECT_EQ(paints.count(), 0) << "SetData draws nothing itself";
        EXPECT_TRUE(pump_until([&] { return paints.count() >= 1; })) << "no repaint";

        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(int(view.Data()[i]), int(i < c.replaced ? block[i] : before[i])) << "sample " << i;
        const QImage image = painted_client_area(view);
        EXPECT_TRUE(frame_and_mid_line(image).none());
        EXPECT_TRUE(trace(image, view.Data()).none());
    }
}

// Several blocks between two paints cost one repaint.
TEST_F(WaveformViewTest, InvalidationsMerge)
{
    ViewStatic& view = dlg_->m_view;
    QCoreApplication::processEvents();
    PaintCounter paints(view);
    const auto block = counter_block();
    for (int i = 0; i < 10; ++i) view.SetData(512, block.data());
    EXPECT_TRUE(pump_until([&] { return paints.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count(), 1);
}

}  // namespace
