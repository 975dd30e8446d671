// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "card_entries.h"
#include "host_system.h"
#include "output_file.h"
#include "plot.h"
#include "png_writer.h"
#include "recorder.h"
#include "report.h"

namespace korvane_cli {

namespace {

card_entries korvane;  // bound once by load_card_library, before any command runs

using steady = std::chrono::steady_clock;

double seconds_between(steady::time_point begin, steady::time_point end)
{
    return std::chrono::duration<double>(end - begin).count();
}

// The one connection, closed when the command ends whatever happened on it.
class card_session {
public:
    ~card_session() { close(); }

    // Finds the cards and opens card `index`: kExitOk, or kExitNoCard / kExitCannotOpen with `error`.
    int open(int index, std::string& error)
    {
        count_ = korvane.init() & 0xFF;
        if (count_ == 0) {
            error = "no Korvane card found";
            return kExitNoCard;
        }
        if (static_cast<unsigned>(index) >= count_) {
            error = "no card " + std::to_string(index) + ": the library found " + std::to_string(count_) +
                    (count_ == 1 ? " card" : " cards");
            return kExitNoCard;
        }
        if ((korvane.open(static_cast<uint32_t>(index)) & 0xFF) != 0) {
            korvane.close();  // a handle whose configuration or claim failed stays the connection otherwise
            const std::string access = card_access_problem();
            error = "card " + std::to_string(index) + " is attached but cannot be opened: " +
                    (access.empty() ? "it refused configuration 1 or interface 0 (is another program using it?)"
                                    : access);
            return kExitCannotOpen;
        }
        open_ = true;
        return kExitOk;
    }
    unsigned count() const { return count_; }
    void close()
    {
        if (open_) korvane.close();
        open_ = false;
    }

private:
    unsigned count_ = 0;
    bool open_ = false;
};

// Opens the card for a command; kExitOk or the failure already reported.
int open_card(card_session& card, int index, reporter& report)
{
    std::string error;
    const int status = card.open(index, error);
    report.field().add("card", index);
    return status == kExitOk ? kExitOk : report.fail(status, error);
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The library reports no status for its control requests: a request with no reply leaves its own
// code in the frame byte the answer would have filled.
constexpr unsigned kVersionRequest = 0x0C;
constexpr unsigned kModeRequest = 0x32;

// The stop signal's fields, null when the command ran to its end.
void add_signal(reporter& report)
{
    report.field().add("interrupted", stop_signal() != 0);
    if (stop_signal()) report.field().add("signal", stop_signal());
}

// The status a recording ends with: the stop signal's, or `status`.
int recording_status(int status) { return stop_signal() ? exit_status_of_signal(stop_signal()) : status; }

}  // namespace

bool load_card_library(std::string& error) { return bind_card_library(korvane, error); }

int library_version() { return korvane.dll_version(); }

int run_scan(const card_options& options)
{
    reporter report("scan", options.json);
    const unsigned count = korvane.init() & 0xFF;
    report.field().add("cards", count);
    if (!report.json()) std::printf("%u Korvane card%s found\n", count, count == 1 ? "" : "s");
    return report.finish(count == 0 ? kExitNoCard : kExitOk);
}

int run_info(const card_options& options)
{
    reporter report("info", options.json);
    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    const unsigned version = static_cast<uint32_t>(korvane.get_version());
    const unsigned mode = static_cast<uint32_t>(korvane.get_mode());
    card.close();
    report.field()
        .add("firmware_version", version)
        .add("firmware_version_hex", hex(version, 4))
        .add("mode", mode)
        .add("mode_hex", hex(mode, 2));
    if (!report.json()) {
        std::printf("card %d\nfirmware version: %s (%u)\nmode: %s (%u)\n", options.card, hex(version, 4).c_str(),
                    version, hex(mode, 2).c_str(), mode);
    }
    return report.finish(kExitOk);
}

int run_read(const read_options& options)
{
    reporter report("read", options.json);
    const long block_size = options.block_size ? options.block_size : (options.channel == 2 ? 255 : 512);
    if (options.channel == 2 && block_size > 255)
        return report.fail(kExitUsage, "--block-size: channel two carries at most 255 bytes a read");
    // With --json and no file the samples stream into the object.
    const bool samples_in_json = options.json && options.output.empty();

    recorder file;
    std::string error;
    if (!file.open(options.output.empty() ? "-" : options.output, samples_in_json ? "json" : options.format,
                   options.force, error))
        return report.fail(kExitUsage, "-o: " + error);

    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    if (samples_in_json && !report.open_streamed_array("samples")) return stdout_failed("read", errno);

    std::vector<uint8_t> block(static_cast<size_t>(block_size));
    for (long k = 0; k < options.blocks && !stop_signal(); ++k) {
        std::fill(block.begin(), block.end(), 0);
        const uint32_t length = static_cast<uint32_t>(block_size);
        const int32_t status = options.channel == 3 ? korvane.read_channel3(length, block.data())
                                                    : korvane.read_channel(length, block.data());
        if (status != 0 && stop_signal()) break;  // the block under way is dropped
        if (status != 0) {
            // The file keeps the blocks read before (a card unplugged or wedged loses nothing it sent).
            file.finish(error);
            report.field().add("blocks", file.blocks()).add("bytes", file.bytes());
            return report.fail(kExitFailed, "read " + std::to_string(k + 1) + " of " + std::to_string(options.blocks) +
                                                " failed on channel " + std::to_string(options.channel));
        }
        if (!file.write(block.data(), block.size(), block.size())) break;
    }
    card.close();

    const bool written = file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed("read", EPIPE);
    report.field()
        .add("channel", options.channel)
        .add("blocks", file.blocks())
        .add("block_size", static_cast<long long>(block_size))
        .add("bytes", file.bytes())
        .add("format", options.format);
    add_signal(report);
    if (!options.output.empty()) report.field().add_file_name("file", options.output);
    if (!written) return report.fail(kExitFailed, error);
    if (!report.json() && !file.to_stdout()) {
        std::printf("read %llu block%s of %ld bytes from channel %d into %s (%s)%s\n",
                    static_cast<unsigned long long>(file.blocks()), file.blocks() == 1 ? "" : "s", block_size,
                    options.channel, options.output.c_str(), options.format.c_str(),
                    stop_signal() ? ", interrupted" : "");
    }
    return report.finish(recording_status(kExitOk));
}

int run_plot(const plot_options& options)
{
    reporter report("plot", options.json);
    output_sink file;
    std::string error;
    if (!file.open(options.output, options.force, error)) return report.fail(kExitUsage, "-o: " + error);

    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    uint8_t block[kPlotSamples] = {};
    const bool read = korvane.read_channel3(kPlotSamples, block) == 0;
    card.close();
    report.field().add_file_name("file", options.output);
    add_signal(report);
    if (!read && stop_signal()) return report.finish(recording_status(kExitFailed));  // no block, no picture
    if (!read) return report.fail(kExitFailed, "channel three read failed");

    std::vector<uint32_t> pixels(static_cast<size_t>(kPlotWidth) * kPlotHeight);
    draw_waveform(block, pixels.data());
    std::string png;
    if (!encode_png(pixels.data(), kPlotWidth, kPlotHeight, png)) return report.fail(kExitFailed, "the PNG encoder failed");
    file.write(png.data(), png.size());
    const bool written = file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed("plot", EPIPE);
    if (!written) return report.fail(kExitFailed, error);
    const auto [low, high] = std::minmax_element(block, block + kPlotSamples);
    report.field()
        .add("width", kPlotWidth)
        .add("height", kPlotHeight)
        .add("min_sample", static_cast<int>(*low))
        .add("max_sample", static_cast<int>(*high));
    if (!report.json() && !file.is_stdout())
        std::printf("plotted one block of %d samples (%u..%u) into %s\n", kPlotSamples, *low, *high,
                    options.output.c_str());
    return report.finish(recording_status(kExitOk));
}

namespace {

struct speed_result {
    double seconds = 0;
    long failed = 0;
    long long bytes = 0;  // moved by the reads that succeeded
};

// The dialog's speed test: `reads` reads of one block in a row, timed together.
speed_result time_reads(long reads, long block_size)
{
    std::vector<uint8_t> block(static_cast<size_t>(block_size));
    const uint32_t length = static_cast<uint32_t>(block_size);
    speed_result result;
    const steady::time_point start = steady::now();
    for (long i = 0; i < reads; ++i) result.failed += korvane.read_channel3(length, block.data()) != 0;
    result.seconds = seconds_between(start, steady::now());
    result.bytes = static_cast<long long>(reads - result.failed) * block_size;
    return result;
}

double megabytes_per_second(long long bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

}  // namespace

int run_speed(const speed_options& options)
{
    reporter report("speed", options.json);
    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    const speed_result result = time_reads(options.reads, options.block_size);
    card.close();
    const double mb_per_s = megabytes_per_second(result.bytes, result.seconds);
    report.field()
        .add("reads", static_cast<long long>(options.reads))
        .add("block_size", static_cast<long long>(options.block_size))
        .add("seconds", result.seconds)
        .add("bytes", result.bytes)
        .add("kb_per_s", mb_per_s * 1000)
        .add("mb_per_s", mb_per_s)
        .add("failed_reads", static_cast<long long>(result.failed));
    if (!report.json()) {
        std::printf("time: %.6f s\nthroughput: %.1f KB/s (%.3f MB/s)\nfailed reads: %ld of %ld\n", result.seconds,
                    mb_per_s * 1000, mb_per_s, result.failed, options.reads);
    }
    return report.finish(result.failed ? kExitFailed : kExitOk);
}

int run_stream(const stream_options& options)
{
    reporter report("stream", options.json);
    if (options.json && options.output.empty())
        return report.fail(kExitUsage, "--json needs -o FILE: without it the samples go to standard output");

    recorder file;
    std::string error;
    if (!file.open(options.output.empty() ? "-" : options.output, "raw", options.force, error))
        return report.fail(kExitUsage, "-o: " + error);
    // Totals go where the samples do not.
    FILE* totals = file.to_stdout() ? stderr : stdout;

    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;

    // A card that stopped answering (unplugged, wedged) would otherwise keep an unlimited stream
    // going one timeout after another.
    constexpr int kGiveUpAfterFailures = 10;
    constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
    const bool progress = stderr_is_terminal();
    const auto time_limit = std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(options.seconds));

    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(options.block_size)]);
    uint64_t total = 0, blocks = 0;
    long failed = 0;
    int failures_in_a_row = 0;
    bool write_failed = false;

    const steady::time_point start = steady::now();
    steady::time_point next_progress = start + kProgressPeriod;
    // One read per block, written before the next, so a stop at any point has every whole block read
    // in the file.
    while (!stop_signal()) {
        uint32_t length = static_cast<uint32_t>(options.block_size);
        if (options.bytes) {
            if (total >= options.bytes) break;
            length = static_cast<uint32_t>(std::min<uint64_t>(length, options.bytes - total));
        }
        if (korvane.read_channel3(length, block.get()) != 0) {
            ++failed;
            if (++failures_in_a_row >= kGiveUpAfterFailures) break;
        } else {
            failures_in_a_row = 0;
            if (!file.write(block.get(), length, length)) {
                write_failed = true;
                break;
            }
            total += length;
            ++blocks;
        }
        const steady::time_point now = steady::now();
        if (options.seconds > 0 && now - start >= time_limit) break;
        if (progress && now >= next_progress) {
            next_progress = now + kProgressPeriod;
            std::fprintf(stderr, "\r%.3f MB  %.3f MB/s  %ld failed reads ", total / 1e6,
                         megabytes_per_second(total, seconds_between(start, now)), failed);
        }
    }
    const double seconds = seconds_between(start, steady::now());
    const bool interrupted = stop_signal() != 0;
    if (progress) std::fputc('\n', stderr);
    card.close();

    if (!file.finish(error)) write_failed = true;
    if (file.error_number() == EPIPE) return stdout_failed("stream", EPIPE);

    const double mb_per_s = megabytes_per_second(total, seconds);
    report.field()
        .add("block_size", static_cast<long long>(options.block_size))
        .add("bytes", total)
        .add("blocks", blocks)
        .add("seconds", seconds)
        .add("mb_per_s", mb_per_s)
        .add("failed_reads", static_cast<long long>(failed));
    add_signal(report);
    if (!options.output.empty()) report.field().add_file_name("file", options.output);
    if (!report.json()) {
        std::fprintf(totals, "streamed %llu bytes in %llu blocks, %.3f s, %.3f MB/s, %ld failed reads%s\n",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(blocks), seconds,
                     mb_per_s, failed, interrupted ? ", interrupted" : "");
    }
    if (write_failed) return report.fail(kExitFailed, error);
    if (failures_in_a_row >= kGiveUpAfterFailures)
        return report.fail(kExitFailed, "stopped after " + std::to_string(kGiveUpAfterFailures) + " failed reads in a row");
    return report.finish(recording_status(failed ? kExitFailed : kExitOk));
}

namespace {

// The bench check's steps as they pass or fail, each with its figure.
class step_list {
public:
    explicit step_list(reporter& report) : report_(report) {}
    // `value`: the figure's number for --json (NaN: none, null there).
    bool add(const char* name, bool passed, const std::string& figure, double value = std::nan(""))
    {
        json_object step;
        step.add("step", name).add("passed", passed).add("figure", figure).add("value", value);
        steps_ += (steps_.empty() ? "" : ",") + step.str();
        all_passed_ = all_passed_ && passed;
        if (!report_.json()) std::printf("%s %-10s %s\n", passed ? "PASS" : "FAIL", name, figure.c_str());
        return passed;
    }
    int finish(int status)
    {
        report_.field().add("passed", all_passed_ && status == kExitOk).add_raw("steps", "[" + steps_ + "]");
        return report_.finish(status);
    }
    bool all_passed() const { return all_passed_; }

private:
    reporter& report_;
    std::string steps_;
    bool all_passed_ = true;
};

}  // namespace

int run_selftest(const card_options& options)
{
    reporter report("selftest", options.json);
    report.field().add("card", options.card);
    step_list steps(report);
    card_session card;
    std::string error;
    const int opened = card.open(options.card, error);
    const unsigned count = card.count();
    if (!steps.add("find", opened != kExitNoCard, std::to_string(count) + (count == 1 ? " card" : " cards"), count) ||
        !steps.add("open", opened == kExitOk, opened == kExitOk ? "card " + std::to_string(options.card) : error,
                   opened == kExitOk ? options.card : std::nan(""))) {
        std::fprintf(stderr, "korvane selftest: %s\n", error.c_str());
        report.field().add("error", error);
        return steps.finish(opened);
    }

    const unsigned version = static_cast<uint32_t>(korvane.get_version());
    steps.add("version", (version & 0xFF) != kVersionRequest,
              (version & 0xFF) != kVersionRequest ? hex(version, 4) : "no reply",
              (version & 0xFF) != kVersionRequest ? version : std::nan(""));
    const unsigned mode = static_cast<uint32_t>(korvane.get_mode());
    steps.add("mode", mode != kModeRequest, mode != kModeRequest ? hex(mode, 2) : "no reply",
              mode != kModeRequest ? mode : std::nan(""));

    // Channel two answers a message with its echo.
    uint8_t frame[16];
    frame[0] = sizeof frame - 1;
    for (size_t i = 1; i < sizeof frame; ++i) frame[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
    uint8_t reply[255] = {};
    const bool sent = korvane.write_channel(sizeof frame, frame) == 0;
    const bool answered = sent && korvane.read_channel(sizeof reply, reply) == 0;
    const bool echoed = answered && std::memcmp(reply, frame, sizeof frame) == 0;
    steps.add("channel2", echoed,
              echoed     ? std::to_string(sizeof frame) + " bytes echoed"
              : answered ? "the echo differs"
              : sent     ? "no reply"
                         : "write failed",
              echoed ? sizeof frame : std::nan(""));

    uint8_t block[512];
    const bool read = korvane.read_channel3(sizeof block, block) == 0;
    const auto [low, high] = std::minmax_element(block, block + sizeof block);
    steps.add("channel3", read, read ? "512 bytes, samples " + std::to_string(*low) + ".." + std::to_string(*high)
                                     : "read failed",
              read ? sizeof block : std::nan(""));

    constexpr long kSpeedReads = 100;
    const speed_result speed = time_reads(kSpeedReads, 512);
    char figure[96];
    std::snprintf(figure, sizeof figure, "%ld reads, %.3f MB/s, %ld failed", kSpeedReads,
                  megabytes_per_second(speed.bytes, speed.seconds), speed.failed);
    steps.add("speed", speed.failed == 0, figure, megabytes_per_second(speed.bytes, speed.seconds));
    card.close();
    return steps.finish(steps.all_passed() ? kExitOk : kExitFailed);
}

}  // namespace korvane_cli
