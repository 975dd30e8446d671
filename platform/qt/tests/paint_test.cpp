// SPDX-License-Identifier: MIT
// PaintDC pixels: the line rasteriser against a straightforward reference, Rectangle, and painting
// through a window's message map onto the screen image.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>

#include <set>
#include <utility>

#include "platform.h"
#include "test_templates.h"
#include "testing.h"
#include "waveform.h"

namespace {

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kGrey = 0xFF808080u;

using PixelSet = std::set<std::pair<int, int>>;

// The original platform's line, point by point: along the major axis, pixel j (0 <= j < length, the
// end point left out) sits at minor offset round(j * dminor / dmajor), where an exact half rounds
// away from the start only for lines heading into the octants listed in `tie_steps`.
PixelSet reference_line(int x0, int y0, int x1, int y1, int width, int height)
{
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const bool x_major = adx > ady;
    // (x-major?, dx < 0?, dy < 0?) -> ties step; dy == 0 / dx == 0 never reach here with ties.
    struct Rule {
        bool x_major, left, up, tie_steps;
    };
    static const Rule tie_steps[] = {
        {true, false, false, false},   // right, down, shallow
        {false, false, false, false},  // right, down, steep
        {false, true, false, true},    // left, down, steep
        {true, true, false, false},    // left, down, shallow
        {true, true, true, true},      // left, up, shallow
        {false, true, true, true},     // left, up, steep
        {false, false, true, false},   // right, up, steep
        {true, false, true, true},     // right, up, shallow
    };
    bool tie = false;
    for (const Rule& r : tie_steps) {
        if (r.x_major == x_major && r.left == (dx < 0) && r.up == (dy < 0)) tie = r.tie_steps;
    }
    const int major = x_major ? adx : ady, minor = x_major ? ady : adx;
    PixelSet pixels;
    for (int j = 0; j < major; ++j) {
        const int offset = (2 * j * minor + major - 1 + (tie ? 1 : 0)) / (2 * major);
        int x, y;
        if (x_major) {
            x = x0 + (dx > 0 ? j : -j);
            y = y0 + (dy > 0 ? offset : -offset);
        } else {
            y = y0 + (dy > 0 ? j : -j);
            x = x0 + (dx > 0 ? offset : -offset);
        }
        if (x >= 0 && y >= 0 && x < width && y < height) pixels.insert({x, y});
    }
    return pixels;
}

PixelSet pixels_of(const QImage& image, QRgb colour)
{
    PixelSet pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) pixels.insert({x, y});
    return pixels;
}

QImage blank(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// One line from `from` to `to` drawn by PaintDC on a white size x size image; `end` gets the
// context's current position after it.
QImage line_on_white(int size, QPoint from, QPoint to, Point* end = nullptr)
{
    QImage image = blank(size, size, kWhite);
    {
        PaintDC dc(open_paint_target(&image));
        dc.MoveTo(from.x(), from.y());
        dc.LineTo(to.x(), to.y());
        if (end) *end = dc.GetCurrentPosition();
    }
    return image;
}

QString describe(const PixelSet& s)
{
    QStringList parts;
    for (const auto& [x, y] : s) parts << QStringLiteral("(%1,%2)").arg(x).arg(y);
    return parts.join(QLatin1Char(' '));
}

// A static control taken over by a window object that paints a trace, or (line_only) one sloped line.
class TraceView : public StaticControl {
public:
    uint8_t m_samples[512] = {};
    bool m_lineOnly = false;
    int m_paints = 0;
    int m_firstSamplePainted = -1;  // m_samples[0] as the latest paint saw it
    afx_msg void OnPaint() override
    {
        ++m_paints;
        m_firstSamplePainted = m_samples[0];
        PaintDC dc(this);
        if (m_lineOnly) {
            dc.MoveTo(100, 20);
            dc.LineTo(140, 35);
        } else {
            draw_waveform(dc, m_samples);
        }
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TraceView, StaticControl)
ON_WM_PAINT()
END_MESSAGE_MAP()

class ViewDialog : public Dialog {
public:
    ViewDialog() : Dialog(7200) {}
    TraceView m_view;
    void DoDataExchange(DataExchange* pDX) override { DDX_Control(pDX, kViewControlId, m_view); }
};

}  // namespace

class PaintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_view_dialog(7200, "View"); }
};

TEST_F(PaintTest, LineMatchesReference)
{
    const struct {
        const char* name;
        QPoint from;
        QPoint to;
    } cases[] = {
        {"shallow right-down", QPoint(2, 3), QPoint(25, 11)},
        {"steep right-down", QPoint(3, 2), QPoint(9, 27)},
        {"diagonal", QPoint(1, 1), QPoint(20, 20)},
        {"steep left-down", QPoint(20, 2), QPoint(12, 28)},
        {"shallow left-down", QPoint(28, 4), QPoint(2, 14)},
        {"shallow left-up", QPoint(28, 20), QPoint(4, 10)},
        {"steep left-up", QPoint(18, 28), QPoint(8, 2)},
        {"steep right-up", QPoint(4, 28), QPoint(14, 1)},
        {"shallow right-up", QPoint(1, 20), QPoint(29, 9)},
        {"tie going right (no step)", QPoint(0, 0), QPoint(2, 1)},
        {"tie going left-up (steps)", QPoint(2, 1), QPoint(0, 0)},
        {"tie steep left-down (steps)", QPoint(5, 5), QPoint(4, 7)},
        {"tie shallow right-up (steps)", QPoint(0, 2), QPoint(4, 0)},
        {"trace segment rising 2", QPoint(5, 10), QPoint(6, 8)},
        {"trace segment falling 6", QPoint(5, 10), QPoint(6, 16)},
        {"trace segment falling 1", QPoint(5, 10), QPoint(6, 11)},
        {"clipped at left and top", QPoint(-7, -3), QPoint(20, 9)},
        {"clipped at right and bottom", QPoint(10, 20), QPoint(45, 41)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Point end;
        const QImage image = line_on_white(30, c.from, c.to, &end);
        ASSERT_EQ(end.x, c.to.x());
        ASSERT_EQ(end.y, c.to.y());
        const PixelSet expected = reference_line(c.from.x(), c.from.y(), c.to.x(), c.to.y(), 30, 30);
        const PixelSet drawn = pixels_of(image, kBlack);
        ASSERT_TRUE(drawn == expected) << qPrintable(
            QStringLiteral("drawn %1\nexpected %2").arg(describe(drawn), describe(expected)));
        if (QRect(0, 0, 30, 30).contains(c.to)) {
            ASSERT_EQ(image.pixel(c.to), kWhite);  // the end point is left out
        }
    }
}

TEST_F(PaintTest, StraightLinesLeaveOutTheirEndPoint)
{
    const struct {
        const char* name;
        QPoint from;
        QPoint to;
        QRect pixels;
    } cases[] = {
        {"right", QPoint(2, 5), QPoint(8, 5), QRect(2, 5, 6, 1)},
        {"left", QPoint(8, 5), QPoint(2, 5), QRect(3, 5, 6, 1)},
        {"down", QPoint(4, 1), QPoint(4, 9), QRect(4, 1, 1, 8)},
        {"up", QPoint(4, 9), QPoint(4, 1), QRect(4, 2, 1, 8)},
        {"mid line clipped", QPoint(-3, 7), QPoint(40, 7), QRect(0, 7, 12, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = line_on_white(12, c.from, c.to);
        PixelSet expected;
        for (int y = c.pixels.top(); y <= c.pixels.bottom(); ++y)
            for (int x = c.pixels.left(); x <= c.pixels.right(); ++x) expected.insert({x, y});
        ASSERT_EQ(pixels_of(image, kBlack), expected);
    }
}

TEST_F(PaintTest, RectangleOutlinesExcludingRightAndBottom)
{
    // left, top, right, bottom as x, y, width, height of the call
    const struct {
        const char* name;
        QRect corners;
    } cases[] = {
        {"plain", QRect(2, 3, 6, 4)},
        {"two wide: no inside", QRect(4, 4, 2, 5)},
        {"one wide", QRect(4, 4, 1, 3)},
        {"clipped left and top", QRect(-2, -1, 6, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int l = c.corners.x(), t = c.corners.y(), r = l + c.corners.width(), b = t + c.corners.height();
        QImage image = blank(12, 12, kGrey);
        {
            PaintDC dc(open_paint_target(&image));
            dc.Rectangle(l, t, r, b);
        }
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                QRgb expected = kGrey;
                if (x >= l && x < r && y >= t && y < b)
                    expected = (x == l || x == r - 1 || y == t || y == b - 1) ? kBlack : kWhite;
                ASSERT_TRUE(image.pixel(x, y) == expected) << qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y));
            }
        }
    }
}

// The window shows exactly what a PaintDC on an image draws: the view's client area is inside the
// sunken edge (515 x 260 control, 513 x 258 client), and a repaint leaves nothing of the last one.
TEST_F(PaintTest, WindowPaintReachesScreenPixelForPixel)
{
    ViewDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_EQ(native_widget(&dialog.m_view), native_widget(dialog.GetDlgItem(kViewControlId)));
    Rect client;
    dialog.m_view.GetClientRect(&client);
    ASSERT_EQ(QSize(client.Width(), client.Height()), QSize(513, 258));

    for (int i = 0; i < 512; ++i) dialog.m_view.m_samples[i] = static_cast<uint8_t>((i * 37) % 256);
    QImage shown = render_client_area(&dialog.m_view);
    ASSERT_EQ(shown.size(), QSize(513, 258));
    ASSERT_TRUE(dialog.m_view.m_paints > 0);
    QWidget* widget = native_widget(&dialog.m_view);
    const QRgb background = widget->palette().color(widget->backgroundRole()).rgb() | 0xFF000000u;
    QImage expected = blank(513, 258, background);
    {
        PaintDC dc(open_paint_target(&expected));
        draw_waveform(dc, dialog.m_view.m_samples);
    }
    ASSERT_EQ(shown, expected);
    ASSERT_EQ(shown.pixel(0, 0), kBlack);
    ASSERT_EQ(shown.pixel(1, 1), kWhite);
    ASSERT_EQ(shown.pixel(511, 256), kBlack);
    ASSERT_EQ(shown.pixel(512, 100), background);  // right of the frame: not painted by the view
    // Worked out from the samples alone: the mid line, and each sample's own pixel on row 256 - s,
    // where its segment starts (the last one's is on the frame's right edge).
    for (int x = 0; x < 512; ++x) {
        const int row = 256 - dialog.m_view.m_samples[x];
        ASSERT_EQ(shown.pixel(x, 128), kBlack) << "mid line, column " << x;
        ASSERT_EQ(shown.pixel(x, row), kBlack) << "sample " << x << ", row " << row;
    }

    // A second paint that draws only a sloped line: its box shows background, not the old trace.
    dialog.m_view.m_lineOnly = true;
    shown = render_client_area(&dialog.m_view);
    QImage line_only = blank(513, 258, background);
    {
        PaintDC dc(open_paint_target(&line_only));
        dc.MoveTo(100, 20);
        dc.LineTo(140, 35);
    }
    ASSERT_EQ(shown, line_only);
}

TEST_F(PaintTest, InvalidationsMergeIntoOnePaint)
{
    ViewDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(native_widget(&dialog)));
    QCoreApplication::processEvents();
    const int before = dialog.m_view.m_paints;
    for (int i = 0; i < 20; ++i) dialog.m_view.Invalidate(TRUE);
    QTest::qWait(60);  // the burst's paint, and at most the one the pacing keeps for its tail
    const int paints = dialog.m_view.m_paints - before;
    ASSERT_TRUE(paints >= 1 && paints <= 2) << qPrintable(QString("%1 paints").arg(paints));
}

// Invalidations every 2 ms (the acquisition timer) are painted about once a display frame, and the
// last one is never lost: its samples reach the screen.
TEST_F(PaintTest, FastInvalidationsArePacedAndTheLastIsPainted)
{
    ViewDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(native_widget(&dialog)));
    QTest::qWait(50);
    const int before = dialog.m_view.m_paints;
    QElapsedTimer clock;
    clock.start();
    constexpr int kInvalidations = 60;
    for (int i = 0; i < kInvalidations; ++i) {
        dialog.m_view.m_samples[0] = static_cast<uint8_t>(i);
        dialog.m_view.Invalidate(TRUE);
        QTest::qWait(2);
    }
    const qint64 elapsed = clock.elapsed();
    QTest::qWait(50);  // the waiting repaint lands within a frame
    const int paints = dialog.m_view.m_paints - before;
    ASSERT_TRUE(paints <= elapsed / 16 + 2) << qPrintable(QString("%1 paints in %2 ms").arg(paints).arg(elapsed));
    ASSERT_TRUE(paints >= 2);
    ASSERT_EQ(dialog.m_view.m_firstSamplePainted, kInvalidations - 1);
}

TEST_F(PaintTest, DrawIconPaintsPaletteColoursAndKeepsMaskedPixels)
{
    IconResource icon;
    icon.id = 7201;
    IconImage big;
    big.width = big.height = 32;
    big.pixels.assign(32 * 32, IconRed);
    big.mask.assign(32 * 32, 0);
    big.mask[0] = 1;  // top-left transparent
    big.pixels[33] = IconBlue;
    IconImage small;
    small.width = small.height = 16;
    small.pixels.assign(16 * 16, IconGreen);
    icon.images = {big, small};
    RegisterIcon(icon);
    HICON handle = FindIcon(7201);
    ASSERT_TRUE(handle);

    QImage image = blank(40, 40, kGrey);
    std::vector<std::pair<int, int>> seen;
    set_draw_icon_observer([&](Wnd*, int x, int y, HICON h) {
        if (h == handle) seen.push_back({x, y});
    });
    {
        PaintDC dc(open_paint_target(&image));
        ASSERT_TRUE(dc.DrawIcon(-15, 4, handle));
    }
    set_draw_icon_observer(nullptr);
    ASSERT_EQ(seen.size(), size_t(1));
    ASSERT_EQ(seen[0], std::make_pair(-15, 4));
    ASSERT_EQ(image.pixel(0, 4), 0xFFFF0000u);   // icon column 15, red
    ASSERT_EQ(image.pixel(16, 4), 0xFFFF0000u);  // icon column 31
    ASSERT_EQ(image.pixel(17, 4), kGrey);        // right of the icon
    ASSERT_EQ(image.pixel(0, 3), kGrey);         // above it
    QImage direct = blank(40, 40, kGrey);
    {
        PaintDC dc(open_paint_target(&direct));
        dc.DrawIcon(0, 0, handle);
    }
    ASSERT_EQ(direct.pixel(0, 0), kGrey);        // masked
    ASSERT_EQ(direct.pixel(1, 1), 0xFF0000FFu);  // blue
    ASSERT_EQ(icon_to_image(handle, 16).pixel(3, 3), 0xFF00FF00u);
}
