// SPDX-License-Identifier: MIT
// (a) The periodic acquisition for about five seconds in a real window:
// timer ticks per second against the 500 asked, paints of the view per
// second, and the process's CPU time per second of wall time.
//
// Runs the test dialog on the simulated card (paced like a high-speed bus),
// clicked through 查找设备, 打开 and 开关 as a user would. Needs an X display
// (bench/gui/run_gui_benchmarks.sh provides one with Xvfb).
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_support.h"
#include "test_support/test_support.h"
#include "test_support/qt/qt_support.h"

namespace {

using korvane::test_support::click_control;
using korvane::test_support::PaintCounter;

WinApp g_app(nullptr);

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    RegisterKorvaneTestResources();
    QApplication app(argc, argv);
    simulate_one_card(true);

    korvane::test_support::TickCountingDlg dlg;
    std::unique_ptr<PaintCounter> paints;
    long ticks0 = 0, paints0 = 0;
    double wall0 = 0, cpu0 = 0;
    QTimer::singleShot(0, [&] {
        paints = std::make_unique<PaintCounter>(dlg.m_view);
        korvane::test_support::start_acquisition(dlg);
        // Half a second to settle before measuring.
        QTimer::singleShot(500, [&] {
            ticks0 = dlg.m_nTicks;
            paints0 = paints->count();
            wall0 = monotonic_seconds();
            cpu0 = process_cpu_seconds();
            QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
                const double wall = monotonic_seconds() - wall0;
                const double cpu = process_cpu_seconds() - cpu0;
                const double tick_rate = (dlg.m_nTicks - ticks0) / wall;
                const double paint_rate = (paints->count() - paints0) / wall;
                std::printf("periodic acquisition, %.2f s on the simulated card (%s)\n", wall,
                    QGuiApplication::platformName().toUtf8().constData());
                std::printf("  timer ticks per second  %8.1f   asked 500 (2 ms)   goal >= 490   %s\n", tick_rate,
                    tick_rate >= 490 ? "met" : "MISSED");
                std::printf("  paints per second       %8.1f\n", paint_rate);
                std::printf("  CPU time per second     %7.1f %%   of one core        goal <= 20 %%  %s\n",
                    100 * cpu / wall, cpu / wall <= 0.20 ? "met" : "MISSED");
                click_control(dlg, IDC_SWITCH);
                dlg.EndDialog(IDOK);
            });
        });
    });
    dlg.DoModal();
    return 0;
}
