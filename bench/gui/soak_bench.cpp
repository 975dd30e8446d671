// SPDX-License-Identifier: MIT
// (d) The soak: the periodic acquisition at 2 ms for a long run in a real
// window, with the process's resident memory and open files sampled every
// 10 s. Prints each sample as it is taken, then the start, the end and the
// least-squares slope of both, and the tick rate that the run kept: a leak
// per tick shows as a slope, and a run whose ticks stalled measures nothing.
//
//   korvane_gui_soak_bench [SECONDS]
// The run lasts SECONDS, else KORVANE_SOAK_SECONDS, else 600 (ten minutes).
// Runs the test dialog on the simulated card (paced like a high-speed bus),
// clicked through 查找设备, 打开 and 开关. Needs an X display
// (bench/gui/run_soak_benchmark.sh provides one with Xvfb).
#include <QApplication>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "test_support/test_support.h"

namespace {

using korvane::test_support::click_control;
using korvane::test_support::start_acquisition;
using korvane::test_support::TickCountingDlg;

constexpr double kSampleEverySeconds = 10.0;
constexpr double kDefaultSeconds = 600.0;

struct Sample {
    double seconds;  // since the acquisition settled
    long rss_kb;
    long open_files;
    long ticks;
};

long resident_kilobytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Entries of /proc/self/fd, less the one this listing holds open itself.
long open_files()
{
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    long count = 0;
    const std::string own = std::to_string(dirfd(fds));
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.' && own != entry->d_name) ++count;
    closedir(fds);
    return count;
}

// Least-squares slope of y over the samples' time, per minute.
template <typename Value>
double slope_per_minute(const std::vector<Sample>& samples, Value value)
{
    double mean_t = 0, mean_y = 0;
    for (const Sample& s : samples) {
        mean_t += s.seconds;
        mean_y += value(s);
    }
    mean_t /= samples.size();
    mean_y /= samples.size();
    double covariance = 0, variance = 0;
    for (const Sample& s : samples) {
        covariance += (s.seconds - mean_t) * (value(s) - mean_y);
        variance += (s.seconds - mean_t) * (s.seconds - mean_t);
    }
    return variance > 0 ? 60.0 * covariance / variance : 0.0;
}

// The run's length: the argument, else the variable, else ten minutes.
// 0 when what was given is not a positive number of seconds.
double seconds_to_run(int argc, char** argv)
{
    const char* text = argc > 1 ? argv[1] : std::getenv("KORVANE_SOAK_SECONDS");
    if (!text || !*text) return kDefaultSeconds;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

WinApp g_app(nullptr);

}  // namespace

int main(int argc, char** argv)
{
    const double run_seconds = seconds_to_run(argc, argv);
    if (run_seconds <= 0) {
        std::fprintf(
            stderr, "usage: %s [SECONDS]   (or KORVANE_SOAK_SECONDS; default %.0f)\n", argv[0], kDefaultSeconds);
        return 2;
    }
    RegisterKorvaneTestResources();
    QApplication app(argc, argv);
    simulate_one_card(true);

    TickCountingDlg dlg;
    std::vector<Sample> samples;
    double wall0 = 0;
    long ticks0 = 0;
    auto take_sample = [&] {
        const Sample s{monotonic_seconds() - wall0, resident_kilobytes(), open_files(), dlg.m_nTicks - ticks0};
        if (samples.empty()) {
            std::printf("  %7.1f  %9ld  %10ld  %8s\n", s.seconds, s.rss_kb, s.open_files, "-");
        } else {
            const Sample& before = samples.back();
            std::printf("  %7.1f  %9ld  %10ld  %8.1f\n", s.seconds, s.rss_kb, s.open_files,
                (s.ticks - before.ticks) / (s.seconds - before.seconds));
        }
        std::fflush(stdout);
        samples.push_back(s);
    };
    // Sample k is due k x 10 s after the start, the last one at the end of
    // the run; precise timers, since coarse ones may fire 5 % early.
    std::function<void()> next = [&] {
        take_sample();
        const double due = std::min(run_seconds, samples.size() * kSampleEverySeconds);
        if (samples.size() > 1 && samples.back().seconds >= run_seconds - 0.01) {
            click_control(dlg, IDC_SWITCH);
            dlg.EndDialog(IDOK);
            return;
        }
        const double wait = std::max(0.0, due - (monotonic_seconds() - wall0));
        QTimer::singleShot(static_cast<int>(std::ceil(wait * 1000)), Qt::PreciseTimer, next);
    };
    QTimer::singleShot(0, [&] {
        start_acquisition(dlg);
        // A second to settle (first paints, the card's first reads) before the first sample.
        QTimer::singleShot(1000, [&] {
            std::printf("soak: periodic acquisition at 2 ms for %.0f s on the simulated card (%s), "
                        "sampled every %.0f s\n",
                run_seconds, QGuiApplication::platformName().toUtf8().constData(), kSampleEverySeconds);
            std::printf("  %7s  %9s  %10s  %8s\n", "t s", "RSS kB", "open files", "ticks/s");
            wall0 = monotonic_seconds();
            ticks0 = dlg.m_nTicks;
            next();
        });
    });
    dlg.DoModal();

    // Start-up settles in the first minutes (allocator arenas, caches); a
    // leak keeps its slope in the second half too.
    const std::vector<Sample> second_half(samples.begin() + long(samples.size() / 2), samples.end());
    const auto rss = [](const Sample& s) { return double(s.rss_kb); };
    const auto files = [](const Sample& s) { return double(s.open_files); };
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    // A half of fewer than three samples has no slope worth printing.
    const auto half = [&](auto value, const char* format) {
        char text[32] = "-";
        if (second_half.size() >= 3) std::snprintf(text, sizeof text, format, slope_per_minute(second_half, value));
        return std::string(text);
    };
    std::printf("  %-16s start %7ld kB  end %7ld kB  slope %+9.2f kB/min, second half %s\n", "resident memory",
        first.rss_kb, last.rss_kb, slope_per_minute(samples, rss), half(rss, "%+.2f kB/min").c_str());
    std::printf("  %-16s start %7ld     end %7ld     slope %+9.3f /min,    second half %s\n", "open files",
        first.open_files, last.open_files, slope_per_minute(samples, files), half(files, "%+.3f /min").c_str());
    std::printf("  %-16s %ld in %.1f s: %.1f per second (asked 500); %zu samples\n", "timer ticks", last.ticks,
        last.seconds, last.ticks / last.seconds, samples.size());
    return 0;
}
