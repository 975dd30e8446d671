// SPDX-License-Identifier: MIT
// `korvane stream` against the card's own pace: with the usbfs host's pacing on, the simulated card
// delivers one 512-byte packet per 125 us microframe, 4.096 MB/s, and no reader can go faster. For
// each block size, in the same run on the same card, two readers take turns:
//   raw     usb_bulk_read on endpoint 0x83 in a loop, on a handle this program opens;
//   stream  korvane stream --seconds S --block-size B -o FILE, as a child process.
// Each prints its throughput as a ratio of 4.096 MB/s, the gaps in what it read (bytes that do not
// continue the counter pattern, and bytes the card sent that the reader lost) and its CPU time per MB.
// Then, at 16384-byte blocks, a row per recording format (`--format raw|sr|wav|csv`): the tool's
// throughput as a ratio of 4.096 MB/s (the goal is 0.97 or more for every format) and of the raw loop
// in the same rounds, its CPU time per MB of samples, the file's size per MB of samples (the counter
// pattern compresses far better in a session than a real signal does), and the gaps and losses in
// the samples read back from the file, beside the raw loop's CPU time per MB in the same rounds.
// Last, our sigrok session against sigrok-cli's file of the same samples (`sigrok-cli -i ours.sr -o
// theirs.sr`), for the counter recording just made and for a sine with noise written by the same
// encoder: the sizes and PulseView's load time (its own "Acquisition took" figure, offscreen).
//
// This folder depends on Debian's libusb 0.1, the korvane tool (run as a child), its recording library
// (the reader, and the session encoder for a signal the card does not make), sigrok-cli and PulseView,
// and the usbfs host's control client only.
//
// Not a test. Run it through the host with pacing, e.g. through bench/usbfs/run_usbfs_bench.sh
// (which pins it and the host to two cores); its one argument is the number of rounds (3 unless given).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <usb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Korvane.h"
#include "korvane_wire.h"
#include "formats.h"
#include "recording_reader.h"
#include "usbfs_host.h"

extern char** environ;

namespace {

constexpr double kCardRate = KORVANE_BLOCK_SIZE / 125e-6 / 1e6;  // MB/s: one packet per microframe

using Clock = std::chrono::steady_clock;

struct Figures {
    double mb_per_s = 0;
    double cpu_ms_per_mb = 0;
    long long gaps = 0;          // bytes out of sequence in what was read
    long long lost = 0;          // bytes the card sent beyond those read
    double file_per_sample = 0;  // bytes of the file per sample it holds
    bool ok = false;
};

long long stream_position()
{
    const std::string reply = korvane::usbfs_host::control_request("position 0");
    return reply.rfind("ok ", 0) == 0 ? std::stoll(reply.substr(3)) : -1;
}

// Bytes that do not follow the one before them in the counter pattern.
long long counter_gaps(const uint8_t* data, size_t length)
{
    long long gaps = 0;
    for (size_t i = 1; i < length; ++i) gaps += data[i] != static_cast<uint8_t>(data[i - 1] + 1);
    return gaps;
}

double cpu_seconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

usb_dev_handle* open_card()
{
    for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
            if (dev->descriptor.idVendor == KORVANE_VENDOR_ID && dev->descriptor.idProduct == KORVANE_PRODUCT_ID) {
                usb_dev_handle* handle = usb_open(dev);
                if (handle && usb_set_configuration(handle, KORVANE_CONFIGURATION) == 0 &&
                    usb_claim_interface(handle, KORVANE_INTERFACE) == 0)
                    return handle;
                if (handle) usb_close(handle);
                return nullptr;
            }
    return nullptr;
}

// The bare loop: reads of `block` bytes for `seconds`, every byte kept to check the sequence.
Figures raw_loop(size_t block, double seconds)
{
    Figures f;
    usb_dev_handle* handle = open_card();
    if (!handle) return f;
    std::vector<uint8_t> data(static_cast<size_t>(kCardRate * 1e6 * seconds * 1.2) + block);
    size_t total = 0;
    const long long start_position = stream_position();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    while (Clock::now() - start < limit && total + block <= data.size()) {
        const int got = usb_bulk_read(handle, KORVANE_ENDPOINT_DATA, reinterpret_cast<char*>(&data[total]),
            static_cast<int>(block), KORVANE_TIMEOUT_MS);
        if (got < 0) break;
        total += static_cast<size_t>(got);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    usb_release_interface(handle, 0);
    usb_close(handle);
    f.mb_per_s = total / elapsed / 1e6;
    f.cpu_ms_per_mb = (cpu_seconds(after) - cpu_seconds(before)) * 1e3 / (total / 1e6);
    f.gaps = counter_gaps(data.data(), total);
    f.lost = stream_position() - start_position - static_cast<long long>(total);
    f.ok = total > 0;
    return f;
}

// The tool as a child; its own figure for the rate, the kernel's for its CPU time.
Figures stream_loop(const std::string& korvane, size_t block, double seconds, const std::string& file,
    const char* format = "raw", bool keep = false)
{
    Figures f;
    const std::string json = file + ".json";
    const std::string block_text = std::to_string(block), seconds_text = std::to_string(seconds);
    std::vector<const char*> args{korvane.c_str(), "stream", "--block-size", block_text.c_str(), "--seconds",
        seconds_text.c_str(), "--format", format, "-o", file.c_str(), "--json", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, json.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const long long start_position = stream_position();
    pid_t pid;
    if (posix_spawn(&pid, korvane.c_str(), &actions, nullptr, const_cast<char* const*>(args.data()), environ) != 0)
        return f;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;

    // The samples as the format's reader gives them back (the bytes themselves for raw).
    std::vector<uint8_t> data;
    std::string error;
    if (!korvane::recording::read_samples(
            file, UINT64_MAX, [&](const uint8_t* s, size_t n) { data.insert(data.end(), s, s + n); }, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return f;
    }
    std::ifstream size_of(file, std::ios::binary | std::ios::ate);
    f.file_per_sample = data.empty() ? 0 : static_cast<double>(size_of.tellg()) / data.size();
    std::ifstream report(json);
    const std::string text{std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>()};
    const size_t at = text.find("\"mb_per_s\":");
    if (at == std::string::npos || data.empty()) return f;
    f.mb_per_s = std::atof(text.c_str() + at + 11);
    f.cpu_ms_per_mb = cpu_seconds(usage) * 1e3 / (data.size() / 1e6);
    f.gaps = counter_gaps(data.data(), data.size());
    f.lost = stream_position() - start_position - static_cast<long long>(data.size());
    f.ok = true;
    if (!keep) std::remove(file.c_str());
    std::remove(json.c_str());
    return f;
}

// Runs `command` (a shell line); its standard output.
std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
        pclose(pipe);
    }
    return text;
}

long long file_size(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

// PulseView's own figure for loading `path` (seconds), offscreen; the median of three, -1 when none.
double pulse_view_load(const std::string& path)
{
    std::vector<double> times;
    for (int k = 0; k < 3; ++k) {
        const std::string text =
            output("log=$(mktemp); QT_QPA_PLATFORM=offscreen timeout 120 pulseview -c -D '" + path +
                   "' >\"$log\" 2>&1 & p=$!; for i in $(seq 2400); do grep -q 'Acquisition "
                   "took' \"$log\" && break; sleep 0.05; done; kill $p 2>/dev/null; wait $p "
                   "2>/dev/null; grep -o 'Acquisition took [0-9.]*' \"$log\"; rm -f \"$log\"");
        const size_t at = text.find("took ");
        if (at != std::string::npos) times.push_back(std::atof(text.c_str() + at + 5));
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A sine of a few periods a block with a little noise, as a card's input might be: `count` samples
// into a session written by the tool's encoder.
bool write_sine(const std::string& path, uint64_t count)
{
    korvane::recording::Sink out;
    std::string error;
    if (!out.open(path, true, error)) return false;
    auto session = korvane::recording::make_encoder("sr", out, error);
    korvane::recording::RecordingInfo info;
    info.sample_rate = 4096000;
    if (!session || !session->begin(info, error)) return false;
    std::vector<uint8_t> block(16384);
    uint32_t noise = 1;
    for (uint64_t n = 0; n < count; n += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            block[i] = static_cast<uint8_t>(
                128 + 100 * std::sin(2 * M_PI * (n + i) / 170.0) + static_cast<int>((noise >> 16) % 5) - 2);
        }
        if (!session->write(block.data(), block.size(), block.size())) return false;
    }
    return session->finish(info.sample_rate, error) && out.finish(error);
}

// Our session and sigrok-cli's of the same samples: sizes and PulseView's load times.
void compare_with_sigrok(const char* what, const std::string& ours)
{
    const std::string theirs = ours + ".sigrok.sr";
    std::remove(theirs.c_str());
    output("sigrok-cli -i '" + ours + "' -o '" + theirs + "' 2>&1");
    const long long our_size = file_size(ours), their_size = file_size(theirs);
    if (our_size <= 0 || their_size <= 0) {
        std::printf("%-14s | sigrok-cli could not convert %s\n", what, ours.c_str());
        return;
    }
    const double our_load = pulse_view_load(ours), their_load = pulse_view_load(theirs);
    std::printf("%-14s | %12lld %12lld %6.3f | %8.2f %8.2f %6.3f\n", what, our_size, their_size,
        static_cast<double>(our_size) / their_size, our_load, their_load, their_load > 0 ? our_load / their_load : 0);
    std::remove(theirs.c_str());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // The tool sits beside this program in the build tree.
    const std::string self = argv[0];
    const std::string korvane = self.substr(0, self.rfind('/') + 1) + "korvane";
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    constexpr double kSeconds = 2.0;
    const std::string file = "/tmp/korvane_stream_bench." + std::to_string(getpid()) + ".bin";
    usb_init();
    usb_find_busses();
    usb_find_devices();

    std::printf(
        "card limit %.3f MB/s; %d rounds of %.1f s a reader and block size, medians\n", kCardRate, rounds, kSeconds);
    std::printf("%7s | %10s %6s %5s %6s %8s | %10s %6s %5s %6s %8s | %11s\n", "block", "raw MB/s", "ratio", "gaps",
        "lost", "CPU ms/MB", "stream", "ratio", "gaps", "lost", "CPU ms/MB", "stream/raw");
    int status = 0;
    for (const size_t block : {size_t{KORVANE_BLOCK_SIZE}, size_t{4096}, size_t{16384}}) {
        std::vector<double> raw_rate, raw_cpu, stream_rate, stream_cpu;
        long long raw_gaps = 0, raw_lost = 0, stream_gaps = 0, stream_lost = 0;
        for (int round = 0; round < rounds; ++round) {
            // Each reader goes first in every other round.
            for (int turn = 0; turn < 2; ++turn) {
                const bool raw_turn = (turn == 0) == (round % 2 == 0);
                const Figures f = raw_turn ? raw_loop(block, kSeconds) : stream_loop(korvane, block, kSeconds, file);
                if (!f.ok) {
                    std::fprintf(stderr, "%s reader failed at block size %zu\n", raw_turn ? "raw" : "stream", block);
                    return 1;
                }
                (raw_turn ? raw_rate : stream_rate).push_back(f.mb_per_s);
                (raw_turn ? raw_cpu : stream_cpu).push_back(f.cpu_ms_per_mb);
                (raw_turn ? raw_gaps : stream_gaps) += f.gaps;
                (raw_turn ? raw_lost : stream_lost) += f.lost;
            }
        }
        const double raw = median(raw_rate), stream = median(stream_rate);
        std::printf("%7zu | %10.3f %6.3f %5lld %6lld %8.1f | %10.3f %6.3f %5lld %6lld %8.1f | %11.3f\n", block, raw,
            raw / kCardRate, raw_gaps, raw_lost, median(raw_cpu), stream, stream / kCardRate, stream_gaps, stream_lost,
            median(stream_cpu), stream / raw);
        if (stream_gaps || stream_lost) status = 1;
    }

    // The formats take turns with the raw loop as above, so that each has a ratio to the loop of its
    // own rounds as well as to the card's limit (on a busy machine neither reader reaches the limit).
    std::printf(
        "\nrecording formats at 16384-byte blocks, medians of %d rounds (goal: ratio to 4.096 >= 0.97)\n", rounds);
    std::printf("%7s | %10s %8s %8s %5s %6s %9s %9s %7s %8s\n", "format", "MB/s", "of 4.096", "of raw", "gaps", "lost",
        "CPU ms/MB", "raw ms/MB", "CPU/raw", "file/MB");
    for (const char* format : {"raw", "sr", "wav", "csv"}) {
        std::vector<double> rate, raw_rate, cpu, raw_cpu, size;
        long long gaps = 0, lost = 0;
        const std::string recording = file + "." + format;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0)) {
                    const Figures raw = raw_loop(16384, kSeconds);
                    if (!raw.ok) return 1;
                    raw_rate.push_back(raw.mb_per_s);
                    raw_cpu.push_back(raw.cpu_ms_per_mb);
                    continue;
                }
                const Figures f = stream_loop(korvane, 16384, kSeconds, recording, format);
                if (!f.ok) {
                    std::fprintf(stderr, "stream --format %s failed\n", format);
                    return 1;
                }
                rate.push_back(f.mb_per_s);
                cpu.push_back(f.cpu_ms_per_mb);
                size.push_back(f.file_per_sample);
                gaps += f.gaps;
                lost += f.lost;
            }
        }
        std::printf("%7s | %10.3f %8.3f %8.3f %5lld %6lld %9.1f %9.1f %7.2f %8.2f\n", format, median(rate),
            median(rate) / kCardRate, median(rate) / median(raw_rate), gaps, lost, median(cpu), median(raw_cpu),
            median(cpu) / median(raw_cpu), median(size));
        if (gaps || lost) status = 1;
    }

    std::printf("\nsigrok sessions: ours against sigrok-cli's of the same samples (goal: ratios <= 1)\n");
    std::printf("%-14s | %12s %12s %6s | %8s %8s %6s\n", "samples", "our bytes", "sigrok's", "ratio", "load s",
        "sigrok's", "ratio");
    const std::string counter = file + ".counter.sr";
    if (stream_loop(korvane, 16384, kSeconds, counter, "sr", true).ok) compare_with_sigrok("counter, 2 s", counter);
    std::remove(counter.c_str());
    const std::string sine = file + ".sine.sr";
    if (write_sine(sine, 32u << 20)) compare_with_sigrok("sine, 32 M", sine);
    std::remove(sine.c_str());
    return status;
}
