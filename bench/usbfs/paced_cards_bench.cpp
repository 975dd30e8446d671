// SPDX-License-Identifier: MIT
// Paced cards side by side on the usbfs host: for 1, 2, 4 and 8 cards, one
// `korvane stream` process per card for a few seconds, each card's MB/s and
// the total, against the card's pace (one 512-byte packet per 125 us
// microframe, 4.096 MB/s; goal: every card at 0.95 of it or more). Meanwhile
// a client times control requests (a connection and "position 0" each):
// their median and 99th percentile, and the streams' failed reads.
//
// This folder depends on Debian's libusb 0.1, the built libKorvane (loaded at run time), the test program's classes (test_program/, on the platform layer and Qt 6) and the usbfs host (usbfs_host/) only.
//
// Not a test. Run it through the host with 8 paced cards:
//   korvane_usbfs_host --cards 8 --pacing -- korvane_usbfs_paced_cards_bench KORVANE [SECONDS [COUNTS]]
// COUNTS, a comma-separated list, replaces 1,2,4,8 (a full bus: --cards 13 and 12,13).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "usbfs_host.h"

extern char** environ;

namespace {

constexpr double kCardPace = 4.096;  // MB/s: 512 bytes per 125 us
constexpr double kGoal = 0.95;
constexpr const char* kCardCounts = "1,2,4,8";

using Clock = std::chrono::steady_clock;

struct Stream {
    pid_t pid = -1;
    FILE* output = nullptr;  // the tool's JSON line
};

// `korvane stream --card CARD --seconds SECONDS --json -o /dev/null`, its
// standard output on a pipe.
Stream start_stream(const char* korvane, int card, const std::string& seconds)
{
    Stream stream;
    int fds[2];
    if (pipe(fds) != 0) return stream;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Each card by its place on the bus (the host's cards from device 002,
    // none replugged here): the tool's indexes stop at ten cards, and follow
    // the bus scan rather than the slots.
    char card_text[16];
    std::snprintf(card_text, sizeof card_text, "001.%03d", card + 2);
    const char* argv[] = {
        korvane, "stream", "--card", card_text, "--seconds", seconds.c_str(), "--json", "-o", "/dev/null", nullptr};
    if (posix_spawn(&stream.pid, korvane, &actions, nullptr, const_cast<char**>(argv), environ) != 0) stream.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    stream.output = fdopen(fds[0], "r");
    return stream;
}

// A number field of the tool's JSON object; -1 when it is missing.
double json_number(const std::string& json, const std::string& field)
{
    const size_t at = json.find("\"" + field + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + field.size() + 3);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::getenv(korvane::usbfs_host::kControlEnv)) {
        std::fprintf(
            stderr, "usage: korvane_usbfs_host --cards 8 --pacing -- %s KORVANE [SECONDS [COUNTS]]\n", argv[0]);
        return 2;
    }
    const char* korvane = argv[1];
    const std::string seconds = argc > 2 ? argv[2] : "3";
    std::vector<int> counts;
    for (const char* next = argc > 3 ? argv[3] : kCardCounts; *next;) {
        char* end = nullptr;
        counts.push_back(static_cast<int>(std::strtol(next, &end, 10)));
        next = *end == ',' ? end + 1 : end;
        if (end == next && *end) break;  // not a number: the list ends
    }
    const int cards_on_bus =
        std::atoi(std::getenv(korvane::usbfs_host::kCardsEnv) ? std::getenv(korvane::usbfs_host::kCardsEnv) : "0");

    std::printf("paced cards, one korvane stream each for %s s (16 KiB reads); goal: every card >= %.2f x %.3f MB/s\n",
        seconds.c_str(), kGoal, kCardPace);
    std::printf("%5s  %-56s %9s %9s %6s  %s\n", "cards", "MB/s per card", "total", "min/pace", "failed",
        "control request: median, p99");
    bool all_met = true;
    for (const int cards : counts) {
        if (cards > cards_on_bus) break;
        std::vector<Stream> streams;
        for (int card = 0; card < cards; ++card) streams.push_back(start_stream(korvane, card, seconds));

        // Control requests while the streams run, one every millisecond.
        std::atomic<bool> done{false};
        std::vector<double> latencies;
        std::thread timer([&] {
            while (!done) {
                const Clock::time_point begin = Clock::now();
                const std::string reply = korvane::usbfs_host::control_request("position 0");
                if (reply.compare(0, 3, "ok ") == 0)
                    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::string rates;
        double total = 0, slowest = 1e9;
        long failed = 0;
        for (Stream& stream : streams) {
            char line[4096] = "";
            if (!stream.output || !std::fgets(line, sizeof line, stream.output)) line[0] = '\0';
            if (stream.output) std::fclose(stream.output);
            int status = 0;
            if (stream.pid > 0) waitpid(stream.pid, &status, 0);
            const double rate = json_number(line, "mb_per_s");
            const double failures = json_number(line, "failed_reads");
            failed += failures < 0 ? 1 : static_cast<long>(failures);
            total += std::max(0.0, rate);
            slowest = std::min(slowest, rate);
            char text[16];
            std::snprintf(text, sizeof text, "%.3f ", rate);
            rates += text;
        }
        done = true;
        timer.join();
        const double ratio = slowest / kCardPace;
        all_met = all_met && ratio >= kGoal && failed == 0;
        std::printf("%5d  %-56s %9.3f %9.3f %6ld  %.3f ms, %.3f ms (%zu requests)\n", cards, rates.c_str(), total,
            ratio, failed, percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
        std::fflush(stdout);
    }
    std::printf("goal %s\n", all_met ? "met: every card at its pace, no failed read" : "NOT met");
    return 0;
}
