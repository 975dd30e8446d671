// SPDX-License-Identifier: MIT
// (b) One paint of the waveform view with a 512-sample block: frame, mid
// line and 511 segments. Two figures: the view's paint handler drawing
// through the platform's device context, and a full synchronous repaint of
// the control by Qt (handler plus the copy onto the window). Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <array>
#include <cmath>
#include <cstdlib>

#include "bench_support.h"
#include "KorvaneTestDlg.h"
#include "test_support/qt/qt_support.h"

namespace {

WinApp g_app(nullptr);
KorvaneTestDlg* g_dlg = nullptr;

using Block = std::array<uint8_t, 512>;

// Pairs of blocks that differ everywhere, so that every paint draws a new
// trace: the card's signal (a sine of three periods per block, two phases),
// and the worst case, samples swinging 0/255 so every segment spans 255 rows.
std::array<Block, 2> sine_blocks()
{
    std::array<Block, 2> blocks{};
    for (int i = 0; i < 512; ++i) {
        blocks[0][i] = static_cast<uint8_t>(128 + 120 * std::sin(i * 6 * M_PI / 512));
        blocks[1][i] = static_cast<uint8_t>(128 + 120 * std::cos(i * 6 * M_PI / 512));
    }
    return blocks;
}

std::array<Block, 2> full_swing_blocks()
{
    std::array<Block, 2> blocks{};
    for (int i = 0; i < 512; ++i) {
        blocks[0][i] = i % 2 ? 255 : 0;
        blocks[1][i] = i % 2 ? 0 : 255;
    }
    return blocks;
}

// The view's paint handler through its message map, drawing with the
// platform's device context (outside a paint event it draws only into the
// view's offscreen surface).
void BM_ViewOnPaint(benchmark::State& state, std::array<Block, 2> blocks)
{
    ViewStatic& view = g_dlg->m_view;
    size_t n = 0;
    for (auto _ : state) {
        view.SetData(512, blocks[n++ & 1].data());
        view.SendMessage(WM_PAINT);
    }
}
BENCHMARK_CAPTURE(BM_ViewOnPaint, sine, sine_blocks())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ViewOnPaint, full_swing, full_swing_blocks())->Unit(benchmark::kMicrosecond);

// A synchronous repaint of the control by Qt: the handler plus the copy of
// the drawing onto the window.
void BM_ViewRepaint(benchmark::State& state, std::array<Block, 2> blocks)
{
    ViewStatic& view = g_dlg->m_view;
    QWidget* widget = korvane::test_support::widget_of(&view);
    size_t n = 0;
    for (auto _ : state) {
        view.SetData(512, blocks[n++ & 1].data());
        widget->repaint();
    }
}
BENCHMARK_CAPTURE(BM_ViewRepaint, sine, sine_blocks())->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    RegisterKorvaneTestResources();
    QApplication app(argc, argv);
    simulate_one_card(false);
    KorvaneTestDlg dlg;
    if (!dlg.Create(nullptr)) return 1;
    korvane::test_support::widget_of(&dlg)->show();
    QApplication::processEvents();
    g_dlg = &dlg;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("goal: one paint (BM_ViewOnPaint/sine) at most 50 us\n");
    return 0;
}
