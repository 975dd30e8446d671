// SPDX-License-Identifier: MIT
// The recording commands: read and stream write the card's samples into a file, plot draws them as a PNG.
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "acquisition.h"
#include "card_session.h"
#include "formats.h"
#include "host_system.h"
#include "korvane_core.h"
#include "plot.h"
#include "png_writer.h"
#include "recorder.h"
#include "recording_reader.h"
#include "report.h"
#include "sink.h"

namespace korvane::cli {

namespace {

namespace core = korvane::core;
using recording::AcquisitionEnd;
using recording::ReadCounts;
using recording::Recorder;

// The stop signal's fields, null when the command ran to its end.
void add_signal(Reporter& report)
{
    report.field().add("interrupted", stop_signal() != 0);
    if (stop_signal()) report.field().add("signal", stop_signal());
}

// The status a recording ends with: the stop signal's, or `status`.
int recording_status(int status) { return stop_signal() ? exit_status_of_signal(stop_signal()) : status; }

// The format a recording is written in: the one asked for, else the output file's extension's.
std::string recording_format(const RecordingOptions& options, const std::string& output)
{
    return !options.format.empty() ? options.format : output.empty() ? "raw" : recording::format_of_file(output).name;
}

bool stopped() { return stop_signal() != 0; }

// An output the command could not open: a usage error, or a stop signal that came while a FIFO
// waited for its reader.
int open_refused(Reporter& report, const std::string& error)
{
    if (!stop_signal()) return report.fail(ExitUsage, "-o: " + error);
    report.field().add("interrupted", true).add("signal", stop_signal());
    return report.finish(exit_status_of_signal(stop_signal()));
}

// ", fell behind the card 3 times": blocks that waited for the file, when any did (on a real card,
// its buffer may then have overflowed).
std::string fell_behind_text(const Recorder& file)
{
    const uint64_t n = file.fell_behind();
    return n ? ", fell behind the card " + std::to_string(n) + (n == 1 ? " time" : " times") : std::string();
}

// What a recording file says about where its samples came from.
recording::RecordingInfo recording_info(const RecordingOptions& options, const std::string& card, int channel = 3)
{
    recording::RecordingInfo info;
    info.tool = "korvane " KORVANE_CLI_VERSION;
    info.card = card;
    info.channel_name = "CH" + std::to_string(channel);
    info.sample_rate = options.sample_rate;
    info.time_column = options.time_column;
    info.started = std::time(nullptr);
    return info;
}

// A recording whose header could not be written: a write error, or a usage error (a format that
// needs what the command line did not give).
int recording_refused(Reporter& report, const Recorder& file, const char* command, const std::string& error)
{
    if (file.error_number() == EPIPE) return stdout_failed(command, EPIPE);
    return report.fail(file.error_number() ? ExitFailed : ExitUsage, error);
}

// What the file holds, the recording's format and rate in the command's report.
void add_recording(Reporter& report, const std::string& format, const Recorder& file)
{
    report.field().add("kept_bytes", file.bytes()).add("fell_behind", file.fell_behind()).add("format", format);
    if (format == "json") return;
    // To the millihertz the CSV header holds (a double in JSON would keep six digits).
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3f", file.sample_rate());
    report.field()
        .add_raw("sample_rate", rate)
        .add("sample_rate_source", file.sample_rate_measured() ? "measured" : "given");
}

}  // namespace

// "samples" first: streamed, it is printed before the other fields are known.
const JsonSchema kReadSchema = {
    "read", {"samples", "card", "bus_address", "channel", "blocks", "block_size", "bytes", "kept_bytes", "short_reads",
                "failed_reads", "fell_behind", "format", "sample_rate", "sample_rate_source", "file", "file_bytes",
                "interrupted", "signal", ""}};

int run_read(const ReadOptions& options)
{
    Reporter report(&kReadSchema, options.json);
    const long block_size =
        options.block_size ? options.block_size : (options.channel == 2 ? KORVANE_MESSAGE_SIZE : KORVANE_BLOCK_SIZE);
    if (options.channel == 2 && block_size > KORVANE_MESSAGE_SIZE)
        return report.fail(ExitUsage,
            "--block-size: channel two carries at most " + std::to_string(KORVANE_MESSAGE_SIZE) + " bytes a read");
    std::vector<uint8_t> message;
    std::string error;
    if (!options.send.empty()) {
        if (options.channel != 2) return report.fail(ExitUsage, "--send: only channel two takes a message");
        MessageOptions words;
        words.hex = options.send;
        if (!message_of(words, message, error)) return report.fail(ExitUsage, "--send: " + error);
    }
    // With --json and no file the samples stream into the object.
    const bool samples_in_json = options.json && options.output.empty();

    const std::string format = samples_in_json ? "json" : recording_format(options, options.output);

    // From here a stop signal lets the command finish its file instead of dying with it half written.
    catch_stop_signals();
    Recorder file;
    if (!file.open(options.output.empty() ? "-" : options.output, format, options.force, error, stopped))
        return open_refused(report, error);

    CardSession card;
    if (const int status = open_card(card, options.card, report)) return status;
    if (!file.begin(recording_info(options, card->identify().identity(), options.channel), error))
        return recording_refused(report, file, kReadSchema.command, error);
    if (samples_in_json && !report.open_streamed_array("samples")) return stdout_failed(kReadSchema.command, errno);

    recording::AcquisitionPlan plan;
    plan.block_size = static_cast<uint32_t>(block_size);
    plan.blocks = static_cast<uint64_t>(options.blocks);
    plan.stopped = stopped;
    std::string failure;
    uint64_t sent_before = 0;
    if (!options.send.empty()) {
        plan.before_read = [&] {
            const core::Transfer sent = card->write_channel2(message.data(), message.size());
            ++sent_before;
            if (sent.complete(message.size() + 1)) return true;
            failure = "sending the message before read " + std::to_string(sent_before) +
                      " failed: " + shortfall(sent, message.size() + 1);
            return false;
        };
    }
    if (options.channel == 2) {
        // Channel two's reply is whole when it holds the message its length byte announces (or the
        // block size asked, if that is less).
        plan.read = [&](uint8_t* block, uint32_t length, size_t& asked) {
            const core::Transfer got = card->read_channel2(block, length);
            if (got.bytes > 0) asked = std::min<size_t>(length, block[0] + 1u);
            return got;
        };
    }
    const recording::AcquisitionResult done = recording::acquire(*card, file, plan);
    const ReadCounts& counts = done.counts;
    int failure_status = ExitFailed;
    if (done.end == AcquisitionEnd::ReadFailed || done.end == AcquisitionEnd::CardGone) {
        // The file keeps the blocks read before (a card unplugged or wedged loses nothing it sent).
        failure = "read " + std::to_string(counts.reads) + " of " + std::to_string(options.blocks) +
                  " failed on channel " + std::to_string(options.channel) + ": " + usb_error_text(done.last.error);
        if (done.end == AcquisitionEnd::CardGone) {
            failure = card_label(options.card, card->card()) + " is gone: " + failure;
            failure_status = ExitNoCard;
        }
    }
    card.close();

    const bool written = file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed(kReadSchema.command, EPIPE);
    report.field()
        .add("channel", options.channel)
        .add("blocks", file.blocks())
        .add("block_size", static_cast<long long>(block_size));
    add_counts(report.field(), counts);
    add_recording(report, format, file);
    add_signal(report);
    if (!options.output.empty()) report.field().add_file_name("file", options.output);
    if (!written) return report.fail(ExitFailed, error);
    if (!report.json() && !file.to_stdout()) {
        std::printf("read %llu block%s of %ld bytes from channel %d into %s (%s): %llu bytes, %s%s%s\n",
            static_cast<unsigned long long>(file.blocks()), file.blocks() == 1 ? "" : "s", block_size, options.channel,
            options.output.c_str(), format.c_str(), static_cast<unsigned long long>(counts.bytes),
            counts.text().c_str(), fell_behind_text(file).c_str(), stop_signal() ? ", interrupted" : "");
    }
    if (!failure.empty()) return report.fail(failure_status, failure);
    if (stop_signal()) return report.finish(recording_status(ExitOk));
    if (!counts.all_whole()) return report.fail(ExitFailed, counts.text());
    return report.finish(ExitOk);
}

const JsonSchema kPlotSchema = {
    "plot", {"card", "bus_address", "input", "input_bytes", "samples", "file", "file_bytes", "width", "height",
                "min_sample", "max_sample", "interrupted", "signal", ""}};

int run_plot(const PlotOptions& options)
{
    Reporter report(&kPlotSchema, options.json);
    catch_stop_signals();
    std::string error;
    // A recording that cannot be read (a FIFO, a device) is refused before a file is made, as a folder is.
    if (!options.input.empty() && !recording::is_regular_file(options.input, error))
        return report.fail(ExitUsage, "--input: " + error);
    recording::Sink file;
    if (!file.open(options.output, options.force, error, stopped)) return open_refused(report, error);
    report.field().add_file_name("file", options.output);

    // The samples: from a recording (all of it unless --samples says fewer), or read from the card.
    uint64_t total = options.samples ? options.samples : kPlotSamples;
    std::unique_ptr<PlotColumns> columns;
    if (!options.input.empty()) {
        // A stop signal ends the reading of a recording of any length between two pieces of it.
        // Stopped: no whole set of samples, so no picture.
        const auto failed = [&] {
            if (!stop_signal()) return report.fail(ExitFailed, "--input: " + error);
            add_signal(report);
            return report.finish(recording_status(ExitFailed));
        };
        uint64_t held = 0;
        if (!recording::count_samples(options.input, held, error, stopped)) return failed();
        if (held == 0) return report.fail(ExitFailed, "--input: " + options.input + " holds no samples");
        total = options.samples ? std::min(options.samples, held) : held;
        columns = std::make_unique<PlotColumns>(total);
        if (!recording::read_samples(
                options.input, total, [&](const uint8_t* s, size_t n) { columns->add(s, n); }, error, stopped))
            return failed();
        report.field().add_file_name("input", options.input);
    } else {
        CardSession card;
        if (const int status = open_card(card, options.card, report)) return status;
        columns = std::make_unique<PlotColumns>(total);
        // One read for the view's block, as the dialog reads it; reads of at most 16384 bytes beyond.
        constexpr uint64_t kLongestRead = 16384;
        std::vector<uint8_t> block(static_cast<size_t>(std::min(total, kLongestRead)));
        std::string failure;
        while (failure.empty() && columns->added() < total && !stop_signal()) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), total - columns->added()));
            const core::Transfer got = card->read_channel3(block.data(), length);
            if (got.complete(length))
                columns->add(block.data(), length);
            else
                failure = "channel three read failed: " + shortfall(got, length);
        }
        card.close();
        add_signal(report);
        // No whole set of samples, no picture.
        if (columns->added() < total && stop_signal()) return report.finish(recording_status(ExitFailed));
        if (!failure.empty()) return report.fail(ExitFailed, failure);
    }

    std::vector<uint32_t> pixels(static_cast<size_t>(kPlotWidth) * kPlotHeight);
    draw_columns(*columns, pixels.data());
    std::string png;
    if (!encode_png(pixels.data(), kPlotWidth, kPlotHeight, png))
        return report.fail(ExitFailed, "the PNG encoder failed");
    file.write(png.data(), png.size());
    const bool written = file.finish(error);
    if (file.error() == EPIPE) return stdout_failed(kPlotSchema.command, EPIPE);
    if (!written) return report.fail(ExitFailed, error);
    unsigned low = 255, high = 0;
    for (int i = 0; i < kPlotWidth && columns->at(i).used; ++i) {
        low = std::min<unsigned>(low, columns->at(i).low);
        high = std::max<unsigned>(high, columns->at(i).high);
    }
    report.field()
        .add("width", kPlotWidth)
        .add("height", kPlotHeight)
        .add("samples", total)
        .add("min_sample", low)
        .add("max_sample", high);
    if (!report.json() && !file.is_stdout())
        std::printf("plotted %llu samples (%u..%u) into %s\n", static_cast<unsigned long long>(total), low, high,
            options.output.c_str());
    return report.finish(recording_status(ExitOk));
}

const JsonSchema kStreamSchema = {
    "stream", {"card", "bus_address", "block_size", "blocks", "bytes", "kept_bytes", "short_reads", "failed_reads",
                  "fell_behind", "seconds", "mb_per_s", "format", "sample_rate", "sample_rate_source", "interrupted",
                  "signal", "file", "file_bytes", ""}};

int run_stream(const StreamOptions& options)
{
    Reporter report(&kStreamSchema, options.json);
    if (options.json && options.output.empty())
        return report.fail(ExitUsage, "--json needs -o FILE: without it the samples go to standard output");

    catch_stop_signals();
    Recorder file;
    std::string error;
    const std::string format = recording_format(options, options.output);
    if (!file.open(options.output.empty() ? "-" : options.output, format, options.force, error, stopped))
        return open_refused(report, error);
    // Totals go where the samples do not.
    FILE* totals = file.to_stdout() ? stderr : stdout;

    CardSession card;
    if (const int status = open_card(card, options.card, report)) return status;
    if (!file.begin(recording_info(options, card->identify().identity()), error))
        return recording_refused(report, file, kStreamSchema.command, error);

    recording::AcquisitionPlan plan;
    plan.block_size = static_cast<uint32_t>(options.block_size);
    plan.bytes = options.bytes;
    plan.seconds = options.seconds;
    // A card that stopped answering (wedged, or answering with nothing) would otherwise keep an
    // unlimited stream going one timeout after another.
    constexpr int kGiveUpAfterFailures = 10;
    plan.give_up_after = kGiveUpAfterFailures;
    plan.stopped = stopped;
    const bool progress = stderr_is_terminal();
    if (progress)
        plan.progress = [](const ReadCounts& counts, double seconds) {
            std::fprintf(stderr, "\r%.3f MB  %.3f MB/s  %s ", counts.bytes / 1e6,
                megabytes_per_second(counts.bytes, seconds), counts.text().c_str());
        };
    const recording::AcquisitionResult done = recording::acquire(*card, file, plan);
    const ReadCounts& counts = done.counts;
    const double seconds = done.seconds;
    const bool interrupted = stop_signal() != 0;
    if (progress) std::fputc('\n', stderr);
    const std::string card_name = card_label(options.card, card->card());
    card.close();

    const bool write_failed = !file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed(kStreamSchema.command, EPIPE);

    const double mb_per_s = megabytes_per_second(counts.bytes, seconds);
    // blocks: the reads that delivered bytes, each written as it came
    report.field().add("block_size", static_cast<long long>(options.block_size)).add("blocks", file.blocks());
    add_counts(report.field(), counts);
    report.field().add("seconds", seconds).add("mb_per_s", mb_per_s);
    add_recording(report, format, file);
    add_signal(report);
    if (!options.output.empty()) report.field().add_file_name("file", options.output);
    if (!report.json()) {
        std::fprintf(totals, "streamed %llu bytes in %llu blocks, %.3f s, %.3f MB/s, %s%s%s\n",
            static_cast<unsigned long long>(counts.bytes), static_cast<unsigned long long>(file.blocks()), seconds,
            mb_per_s, counts.text().c_str(), fell_behind_text(file).c_str(), interrupted ? ", interrupted" : "");
    }
    if (write_failed) return report.fail(ExitFailed, error);
    if (done.end == AcquisitionEnd::CardGone) return report.fail(ExitNoCard, card_name + " is gone");
    if (done.end == AcquisitionEnd::GaveUp)
        return report.fail(
            ExitFailed, "stopped after " + std::to_string(kGiveUpAfterFailures) + " reads in a row that moved nothing");
    if (interrupted) return report.finish(recording_status(ExitOk));
    if (!counts.all_whole()) return report.fail(ExitFailed, counts.text());
    return report.finish(ExitOk);
}

}  // namespace korvane::cli
