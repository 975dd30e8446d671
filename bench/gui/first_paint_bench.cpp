// SPDX-License-Identifier: MIT
// (c) Process start to the first paint of the window: starts the program
// (a copy of KorvaneTest with a passive first-paint probe) on the simulated
// card, several times, and prints each time and the median. Needs an X
// display (bench/gui/run_gui_benchmarks.sh provides one with Xvfb).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One start: returns milliseconds from fork to the first paint, or -1.
double one_start(const std::string& program, const std::string& usb_folder)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const long long start = monotonic_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("KORVANE_FIRST_PAINT_FD", std::to_string(fds[1]).c_str(), 1);
        setenv("LD_LIBRARY_PATH", usb_folder.c_str(), 1);
        setenv("KORVANE_SIM_CARDS", "1", 1);
        setenv("KORVANE_SIM_PACING", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char line[64] = {};
    FILE* in = fdopen(fds[0], "r");
    const bool got = in && std::fgets(line, sizeof line, in) != nullptr;
    if (in) std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got) return -1;
    return (std::atoll(line) - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROBE VIRTUAL_USB_FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run it through bench/gui/run_gui_benchmarks.sh\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
    one_start(argv[1], argv[2]);  // warms the page cache; not counted
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_start(argv[1], argv[2]);
        if (ms < 0) {
            std::fprintf(stderr, "the program ended before its first paint\n");
            return 1;
        }
        times.push_back(ms);
    }
    std::printf("process start to first paint of the window, %d starts:", runs);
    for (double t : times) std::printf(" %.1f", t);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf(" ms\n  median %.1f ms, min %.1f, max %.1f   goal <= 300 ms   %s\n", median, times.front(),
        times.back(), median <= 300 ? "met" : "MISSED");
    return 0;
}
