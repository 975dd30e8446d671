// SPDX-License-Identifier: MIT
// Benchmark (not a test): one paint of a 512-sample trace -- frame, mid line, 511 segments -- with
// our PaintDC on an image, through a window's paint handling, and with QPainter for comparison.
// Prints microseconds per paint (median of runs).
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform.h"
#include "test_templates.h"
#include "testing.h"
#include "waveform.h"

namespace {

// Filled once in main before any timing, then only read, so the PaintDC, window and QPainter
// measurements all draw the same trace.
uint8_t g_samples[512];

class BenchView : public StaticControl {
public:
    afx_msg void OnPaint() override
    {
        PaintDC dc(this);
        draw_waveform(dc, g_samples);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BenchView, StaticControl)
ON_WM_PAINT()
END_MESSAGE_MAP()

class BenchDialog : public Dialog {
public:
    BenchDialog() : Dialog(7900) {}
    BenchView m_view;
    // Ties m_view to the template's control, so that control's paints reach BenchView::OnPaint and
    // main can get its widget once the dialog is created.
    void DoDataExchange(DataExchange* pDX) override { DDX_Control(pDX, kViewControlId, m_view); }
};

// Each run times per_run calls as one batch and keeps the mean, so clock overhead is spread over
// the batch. The median then discards runs disturbed by the system: with 31 runs it is element 15
// of the sorted means. Both counts must be at least 1.
template <class F>
double median_micros(int runs, int per_run, F&& body)
{
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_run; ++i) body();
        auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count() / per_run);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // One period is 256 samples, so the trace holds two cycles around 128.
    for (int i = 0; i < 512; ++i) g_samples[i] = static_cast<uint8_t>(std::sin(2.0 * i * 3.1415926 / 256) * 128 + 128);

    QImage image(513, 258, QImage::Format_RGB32);
    const double dc_on_image = median_micros(31, 200, [&] {
        // Built inside the timed body, so setting up and ending the context count towards each
        // paint.
        PaintDC dc(open_paint_target(&image));
        draw_waveform(dc, g_samples);
    });

    QImage painted(513, 258, QImage::Format_RGB32);
    const double qpainter = median_micros(31, 50, [&] {
        QPainter p(&painted);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        // A one-pixel pen outlines one pixel more than the size given: 511 x 256 covers columns 0
        // to 511 and rows 0 to 256.
        p.drawRect(0, 0, 511, 256);
        p.drawLine(0, 128, 511, 128);
        QPoint points[512];
        for (int i = 0; i < 512; ++i) points[i] = QPoint(i, waveform_row(g_samples[i]));
        p.drawPolyline(points, 512);
    });

    register_view_dialog(7900, nullptr);
    BenchDialog dialog;
    dialog.Create();
    // Fetched while m_view is still attached, because the bare render below uses this same widget
    // after the detach.
    QWidget* widget = native_widget(&dialog.m_view);
    QImage target(widget->size(), QImage::Format_RGB32);
    const double window_paint = median_micros(31, 50, [&] { widget->render(&target); });

    // Qt's own share: the same frame widget with no paint handling of ours.
    detach_from_widget(&dialog.m_view);
    // Same widget and target as window_paint, so the difference between the two is roughly the
    // cost of our paint handling.
    const double bare_render = median_micros(31, 50, [&] { widget->render(&target); });
    QImage copy_target(513, 258, QImage::Format_RGB32);
    const double copy_only = median_micros(31, 50, [&] {
        QPainter p(&copy_target);
        p.drawImage(QPoint(0, 0), image);
    });

    std::printf("one paint of a 512-sample trace (frame, mid line, 511 segments), median us\n");
    std::printf("  PaintDC on an image        %8.2f\n", dc_on_image);
    std::printf("  window paint (render)      %8.2f   (paint handling + copy to the window + frame)\n", window_paint);
    std::printf("  Qt render, no handler       %8.2f   (Qt's own part of the window paint)\n", bare_render);
    std::printf("  QPainter image copy         %8.2f   (the copy onto the window)\n", copy_only);
    // A ratio above 1 means PaintDC took longer than QPainter.
    std::printf(
        "  QPainter equivalent        %8.2f   (ratio PaintDC/QPainter %.2f)\n", qpainter, dc_on_image / qpainter);
    return 0;
}
