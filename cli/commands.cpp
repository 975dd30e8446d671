// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Korvane.h"
#include "acquisition.h"
#include "card_session.h"
#include "formats.h"
#include "host_system.h"
#include "korvane_core.h"
#include "plot.h"
#include "png_writer.h"
#include "recorder.h"
#include "recording_reader.h"
#include "utf8_files.h"
#include "report.h"
#include "sink.h"

namespace korvane_cli {

namespace {

namespace core = korvane::core;
using korvane_recording::acquisition_end;
using korvane_recording::read_counts;
using korvane_recording::recorder;

using steady = std::chrono::steady_clock;

// Runs the tool's commands on a card: it scans, reads, streams, plots, times and tests, and turns
// the result into text or JSON and an exit status. The recording commands share one order: check
// the options, catch stop signals, open the output, open the card, write the header from the
// card's identity, acquire into the recorder, then finish the file and report. stopped() is handed
// to the long-running calls, so a signal can end them early while the command still finishes its
// file; the same signal then decides the exit status through recording_status(). The bench
// commands go straight from opening the card to their transfers.
double seconds_between(steady::time_point begin, steady::time_point end)
{
    return std::chrono::duration<double>(end - begin).count();
}

// The stop signal's fields, null when the command ran to its end.
void add_signal(reporter& report)
{
    report.field().add("interrupted", stop_signal() != 0);
    if (stop_signal()) report.field().add("signal", stop_signal());
}

// The status a recording ends with: the stop signal's, or `status`.
int recording_status(int status) { return stop_signal() ? exit_status_of_signal(stop_signal()) : status; }

// The format a recording is written in: the one asked for, else the output file's extension's.
std::string recording_format(const recording_options& options, const std::string& output)
{
    // An explicit format wins over the extension. With neither a format nor a file the samples go
    // out raw, as there is no extension to judge by.
    return !options.format.empty() ? options.format
           : output.empty()        ? "raw"
                                   : korvane_recording::format_of_file(output).name;
}

bool stopped() { return stop_signal() != 0; }

// An output the command could not open: a usage error, or a stop signal that came while a FIFO
// waited for its reader.
int open_refused(reporter& report, const std::string& error)
{
    // A pending signal wins over the error text: the status is then the signal's and not that of a
    // usage error.
    if (!stop_signal()) return report.fail(kExitUsage, "-o: " + error);
    report.field().add("interrupted", true).add("signal", stop_signal());
    return report.finish(exit_status_of_signal(stop_signal()));
}

// ", fell behind the card 3 times": blocks that waited for the file, when any did (on a real card,
// its buffer may then have overflowed).
std::string fell_behind_text(const recorder& file)
{
    // Empty when nothing waited, so callers can append it without a test; a count of 1 gives ",
    // fell behind the card 1 time".
    const uint64_t n = file.fell_behind();
    return n ? ", fell behind the card " + std::to_string(n) + (n == 1 ? " time" : " times") : std::string();
}

// What a recording file says about where its samples came from.
korvane_recording::recording_info recording_info(
    const recording_options& options, const std::string& card, int channel = 3)
{
    korvane_recording::recording_info info;
    info.tool = "korvane " KORVANE_CLI_VERSION;
    info.card = card;
    // Channel 3 unless the caller says otherwise: run_stream() relies on the default, run_read()
    // passes the channel asked for.
    info.channel_name = "CH" + std::to_string(channel);
    info.sample_rate = options.sample_rate;
    info.time_column = options.time_column;
    info.started = std::time(nullptr);
    return info;
}

// A recording whose header could not be written: a write error, or a usage error (a format that
// needs what the command line did not give).
int recording_refused(reporter& report, const recorder& file, const char* command, const std::string& error)
{
    // EPIPE comes first because the reader has gone and nothing more can be told on standard
    // output. Otherwise a nonzero error number is a write failure, and zero means the command line
    // lacked something the format needs.
    if (file.error_number() == EPIPE) return stdout_failed(command, EPIPE);
    return report.fail(file.error_number() ? kExitFailed : kExitUsage, error);
}

// What the file holds, the recording's format and rate in the command's report.
void add_recording(reporter& report, const std::string& format, const recorder& file)
{
    // Both callers finish the file first, so the counts and the rate read here are the final ones.
    report.field().add("kept_bytes", file.bytes()).add("fell_behind", file.fell_behind()).add("format", format);
    if (format == "json") return;
    // To the millihertz the CSV header holds (a double in JSON would keep six digits).
    char rate[32];
    // Given as raw text so the digits stay as printed here: 1234.56789 goes out as 1234.568.
    std::snprintf(rate, sizeof rate, "%.3f", file.sample_rate());
    report.field()
        .add_raw("sample_rate", rate)
        .add("sample_rate_source", file.sample_rate_measured() ? "measured" : "given");
}

}  // namespace

int run_scan(const card_options& options)
{
    reporter report("scan", options.json);
    const std::vector<core::card_record> cards = core::scan();
    std::string list;
    for (const core::card_record& card : cards) {
        json_object entry;
        entry.add("index", card.index).add("bus", card.bus).add("address", card.address);
        entry.add("bus_address", card.name());
        // An empty serial becomes null, so a reader need not treat an empty string as a special
        // case.
        if (card.serial.empty())
            entry.add_null("serial");
        else
            entry.add("serial", card.serial);
        // A negative version becomes null; zero and above are reported as numbers.
        if (card.firmware_version < 0)
            entry.add_null("firmware_version");
        else
            entry.add("firmware_version", card.firmware_version);
        list += (list.empty() ? "" : ",") + entry.str();
    }
    report.field().add("cards", cards.size()).add_raw("list", "[" + list + "]");
    if (!report.json()) {
        std::printf("%zu Korvane card%s found\n", cards.size(), cards.size() == 1 ? "" : "s");
        for (const core::card_record& card : cards) std::printf("%s\n", card.identity().c_str());
    }
    return report.finish(cards.empty() ? kExitNoCard : kExitOk);
}

int run_info(const card_options& options)
{
    reporter report("info", options.json);
    card_session card;
    // kExitOk has to be zero for this form: anything else is a failure open_card() has dealt with,
    // and is passed on.
    if (const int status = open_card(card, options.card, report)) return status;
    const core::connection::reply version = card->version();
    const core::connection::reply mode = card->mode();
    card.close();
    if (!version.ok())
        return report.fail(kExitFailed, "no reply to the firmware version request: " + shortfall(version.result, 3));
    if (!mode.ok()) return report.fail(kExitFailed, "no reply to the mode request: " + shortfall(mode.result, 2));
    const unsigned v = static_cast<unsigned>(version.value), m = static_cast<unsigned>(mode.value);
    report.field()
        .add("firmware_version", v)
        .add("firmware_version_hex", hex(v, 4))
        .add("mode", m)
        .add("mode_hex", hex(m, 2));
    if (!report.json()) {
        std::printf("%s\nfirmware version: %s (%u)\nmode: %s (%u)\n", card_label(options.card, card->card()).c_str(),
            hex(v, 4).c_str(), v, hex(m, 2).c_str(), m);
    }
    return report.finish(kExitOk);
}

int run_read(const read_options& options)
{
    reporter report("read", options.json);
    // A block size of 0 means not given: channel two then takes the longest message, 255 bytes,
    // and channel three a 512-byte block.
    const long block_size =
        options.block_size ? options.block_size : (options.channel == 2 ? KORVANE_MESSAGE_SIZE : KORVANE_BLOCK_SIZE);
    if (options.channel == 2 && block_size > KORVANE_MESSAGE_SIZE)
        return report.fail(kExitUsage,
            "--block-size: channel two carries at most " + std::to_string(KORVANE_MESSAGE_SIZE) + " bytes a read");
    std::vector<uint8_t> message;
    std::string error;
    if (!options.send.empty()) {
        if (options.channel != 2) return report.fail(kExitUsage, "--send: only channel two takes a message");
        // Only the hex words are set, so message_of() has these to read and no file; its limits
        // apply to --send as well.
        message_options words;
        words.hex = options.send;
        if (!message_of(words, message, error)) return report.fail(kExitUsage, "--send: " + error);
    }
    // With --json and no file the samples stream into the object.
    const bool samples_in_json = options.json && options.output.empty();

    // Samples that go into the report's object ignore the format option and the extension.
    const std::string format = samples_in_json ? "json" : recording_format(options, options.output);

    // From here a stop signal lets the command finish its file instead of dying with it half written.
    catch_stop_signals();
    recorder file;
    // The output is opened before the card, so a refused file costs no card access; the header has
    // to wait until the card is open, as it names the card.
    if (!file.open(options.output.empty() ? "-" : options.output, format, options.force, error, stopped))
        return open_refused(report, error);

    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    if (!file.begin(recording_info(options, card->identify().identity(), options.channel), error))
        return recording_refused(report, file, "read", error);
    // The array has to be open before acquire() delivers the first block, as the samples are
    // written inside it.
    if (samples_in_json && !report.open_streamed_array("samples")) return stdout_failed("read", errno);

    korvane_recording::acquisition_plan plan;
    plan.block_size = static_cast<uint32_t>(block_size);
    plan.blocks = static_cast<uint64_t>(options.blocks);
    plan.stopped = stopped;
    std::string failure;
    // Counts the messages tried, so that a failure names the read it came before, starting at 1.
    uint64_t sent_before = 0;
    if (!options.send.empty()) {
        // Runs before a read and holds references to the locals above, which outlive acquire().
        // The message and its length byte must both go, hence size() + 1: a 3-byte message needs 4
        // bytes moved. On failure the text is left in `failure` for the verdict at the end.
        plan.before_read = [&] {
            const core::transfer sent = card->write_channel2(message.data(), message.size());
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
            const core::transfer got = card->read_channel2(block, length);
            // The first byte is looked at only if something arrived. A length byte of 5 makes 6
            // bytes whole for a block of 255, but 4 are enough for a block size of 4. A length
            // byte of 255 gives 256, which min() holds to the block.
            if (got.bytes > 0) asked = std::min<size_t>(length, block[0] + 1u);
            return got;
        };
    }
    const korvane_recording::acquisition_result done = korvane_recording::acquire(*card, file, plan);
    const read_counts& counts = done.counts;
    int failure_status = kExitFailed;
    if (done.end == acquisition_end::read_failed || done.end == acquisition_end::card_gone) {
        // The file keeps the blocks read before (a card unplugged or wedged loses nothing it sent).
        failure = "read " + std::to_string(counts.reads) + " of " + std::to_string(options.blocks) +
                  " failed on channel " + std::to_string(options.channel) + ": " + usb_error_text(done.last.error);
        if (done.end == acquisition_end::card_gone) {
            failure = card_label(options.card, card->card()) + " is gone: " + failure;
            failure_status = kExitNoCard;
        }
    }
    // The label above is made from the card's record before the close; finishing the file no
    // longer needs the card.
    card.close();

    // The result is kept rather than returned at once, so the counts and the file's fields are in
    // the report before a write failure ends it. A broken pipe is the exception and returns
    // straight away.
    const bool written = file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed("read", EPIPE);
    report.field()
        .add("channel", options.channel)
        .add("blocks", file.blocks())
        .add("block_size", static_cast<long long>(block_size));
    add_counts(report.field(), counts);
    add_recording(report, format, file);
    add_signal(report);
    if (!options.output.empty()) report.field().add_file_name("file", options.output);
    // The order ranks the outcomes: a file that could not be written, then a failed send or read,
    // then a stop signal, then short or failed reads. An interrupted run with a short read thus
    // ends with the signal's status.
    if (!written) return report.fail(kExitFailed, error);
    // The summary is kept off standard output when the samples went there, or it would end up
    // among them.
    if (!report.json() && !file.to_stdout()) {
        std::printf("read %llu block%s of %ld bytes from channel %d into %s (%s): %llu bytes, %s%s%s\n",
            static_cast<unsigned long long>(file.blocks()), file.blocks() == 1 ? "" : "s", block_size, options.channel,
            options.output.c_str(), format.c_str(), static_cast<unsigned long long>(counts.bytes),
            counts.text().c_str(), fell_behind_text(file).c_str(), stop_signal() ? ", interrupted" : "");
    }
    if (!failure.empty()) return report.fail(failure_status, failure);
    if (stop_signal()) return report.finish(recording_status(kExitOk));
    if (!counts.all_whole()) return report.fail(kExitFailed, counts.text());
    return report.finish(kExitOk);
}

// Collects a known number of samples into columns, draws them into a pixel buffer and writes that
// as a PNG. The output is opened first, but no picture is written to it until the whole set of
// samples is there.
int run_plot(const plot_options& options)
{
    reporter report("plot", options.json);
    catch_stop_signals();
    std::string error;
    // A recording that cannot be read (a FIFO, a device) is refused before a file is made, as a folder is.
    if (!options.input.empty() && !korvane_recording::is_regular_file(options.input, error))
        return report.fail(kExitUsage, "--input: " + error);
    korvane_recording::sink file;
    if (!file.open(options.output, options.force, error, stopped)) return open_refused(report, error);
    report.field().add_file_name("file", options.output);

    // The samples: from a recording (all of it unless --samples says fewer), or read from the card.
    uint64_t total = options.samples ? options.samples : kPlotSamples;
    std::unique_ptr<plot_columns> columns;
    if (!options.input.empty()) {
        // A stop signal ends the reading of a recording of any length between two pieces of it.
        // Stopped: no whole set of samples, so no picture.
        const auto failed = [&] {
            // Shared by the counting and the reading below, which both return false for an error
            // and for a stop; the pending signal tells the two apart.
            if (!stop_signal()) return report.fail(kExitFailed, "--input: " + error);
            add_signal(report);
            return report.finish(recording_status(kExitFailed));
        };
        // The recording is gone through twice: first counted, since the columns need the total up
        // front, then read.
        uint64_t held = 0;
        if (!korvane_recording::count_samples(options.input, held, error, stopped)) return failed();
        if (held == 0) return report.fail(kExitFailed, "--input: " + options.input + " holds no samples");
        // Asking for 1000 samples of a recording that holds 600 plots 600.
        total = options.samples ? std::min(options.samples, held) : held;
        columns = std::make_unique<plot_columns>(total);
        if (!korvane_recording::read_samples(
                options.input, total, [&](const uint8_t* s, size_t n) { columns->add(s, n); }, error, stopped))
            return failed();
        report.field().add_file_name("input", options.input);
    } else {
        card_session card;
        if (const int status = open_card(card, options.card, report)) return status;
        columns = std::make_unique<plot_columns>(total);
        // One read for the view's block, as the dialog reads it; reads of at most 16384 bytes beyond.
        constexpr uint64_t kLongestRead = 16384;
        // A total of 40000 is read as 16384, 16384 and 7232 bytes; a total below 16384 takes one
        // read of that size.
        std::vector<uint8_t> block(static_cast<size_t>(std::min(total, kLongestRead)));
        std::string failure;
        while (failure.empty() && columns->added() < total && !stop_signal()) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), total - columns->added()));
            const core::transfer got = card->read_channel3(block.data(), length);
            // The samples of a short read are dropped and the loop ends, so the columns hold whole
            // reads only and added() grows by the length asked.
            if (got.complete(length))
                columns->add(block.data(), length);
            else
                failure = "channel three read failed: " + shortfall(got, length);
        }
        card.close();
        // The order of the next tests matters: a signal that left the set incomplete ends the
        // command, but one that came after the last sample lets the picture be drawn, and the
        // final status still carries the signal.
        add_signal(report);
        // No whole set of samples, no picture.
        if (columns->added() < total && stop_signal()) return report.finish(recording_status(kExitFailed));
        if (!failure.empty()) return report.fail(kExitFailed, failure);
    }

    std::vector<uint32_t> pixels(static_cast<size_t>(kPlotWidth) * kPlotHeight);
    draw_columns(*columns, pixels.data());
    std::string png;
    if (!encode_png(pixels.data(), kPlotWidth, kPlotHeight, png))
        return report.fail(kExitFailed, "the PNG encoder failed");
    // The result is not tested here; write errors are picked up after finish() below.
    file.write(png.data(), png.size());
    const bool written = file.finish(error);
    if (file.error() == EPIPE) return stdout_failed("plot", EPIPE);
    if (!written) return report.fail(kExitFailed, error);
    // Started at the opposite ends, so the first column sets both: columns of 10..40 and 25..90
    // give 10..90. The loop stops at the first unused column, which relies on the used ones being
    // at the left without gaps.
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
    return report.finish(recording_status(kExitOk));
}

namespace {

struct speed_result {
    double seconds = 0;
    read_counts counts;  // bytes: what the reads moved, failed reads adding none
};

// The dialog's speed test: `reads` reads of one block in a row, timed together.
speed_result time_reads(core::connection& card, long reads, long block_size)
{
    std::vector<uint8_t> block(static_cast<size_t>(block_size));
    const uint32_t length = static_cast<uint32_t>(block_size);
    speed_result result;
    const steady::time_point start = steady::now();
    // A failed read does not end the loop: its time is part of the result, and count() learns from
    // the length asked whether a read was whole.
    for (long i = 0; i < reads; ++i) result.counts.count(card.read_channel3(block.data(), length), length);
    result.seconds = seconds_between(start, steady::now());
    return result;
}

// Megabytes of 1,000,000 bytes; a time of zero gives 0 rather than a division by it. 51200 bytes
// in 0.1 s are 0.512 MB/s.
double megabytes_per_second(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

}  // namespace

int run_speed(const speed_options& options)
{
    reporter report("speed", options.json);
    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    const speed_result result = time_reads(*card, options.reads, options.block_size);
    card.close();
    const double mb_per_s = megabytes_per_second(result.counts.bytes, result.seconds);
    report.field()
        .add("reads", static_cast<long long>(options.reads))
        .add("block_size", static_cast<long long>(options.block_size))
        .add("seconds", result.seconds)
        .add("kb_per_s", mb_per_s * 1000)
        .add("mb_per_s", mb_per_s);
    add_counts(report.field(), result.counts);
    if (!report.json()) {
        std::printf("time: %.6f s\nbytes: %llu\nthroughput: %.1f KB/s (%.3f MB/s)\nfailed reads: %llu of %ld\n"
                    "short reads: %llu of %ld\n",
            result.seconds, static_cast<unsigned long long>(result.counts.bytes), mb_per_s * 1000, mb_per_s,
            static_cast<unsigned long long>(result.counts.failed_reads), options.reads,
            static_cast<unsigned long long>(result.counts.short_reads), options.reads);
    }
    if (!result.counts.all_whole()) return report.fail(kExitFailed, result.counts.text());
    return report.finish(kExitOk);
}

int run_stream(const stream_options& options)
{
    reporter report("stream", options.json);
    // Refused before anything is opened, as the samples and the JSON object would share standard
    // output.
    if (options.json && options.output.empty())
        return report.fail(kExitUsage, "--json needs -o FILE: without it the samples go to standard output");

    catch_stop_signals();
    recorder file;
    std::string error;
    const std::string format = recording_format(options, options.output);
    if (!file.open(options.output.empty() ? "-" : options.output, format, options.force, error, stopped))
        return open_refused(report, error);
    // Totals go where the samples do not.
    FILE* totals = file.to_stdout() ? stderr : stdout;

    card_session card;
    if (const int status = open_card(card, options.card, report)) return status;
    if (!file.begin(recording_info(options, card->identify().identity()), error))
        return recording_refused(report, file, "stream", error);

    korvane_recording::acquisition_plan plan;
    plan.block_size = static_cast<uint32_t>(options.block_size);
    plan.bytes = options.bytes;
    plan.seconds = options.seconds;
    // A card that stopped answering (wedged, or answering with nothing) would otherwise keep an
    // unlimited stream going one timeout after another.
    constexpr int kGiveUpAfterFailures = 10;
    plan.give_up_after = kGiveUpAfterFailures;
    plan.stopped = stopped;
    // The progress line rewrites itself with a carriage return, which suits a terminal; when
    // standard error is a file or a pipe, plan.progress is left unset.
    const bool progress = stderr_is_terminal();
    if (progress)
        plan.progress = [](const read_counts& counts, double seconds) {
            std::fprintf(stderr, "\r%.3f MB  %.3f MB/s  %s ", counts.bytes / 1e6,
                megabytes_per_second(counts.bytes, seconds), counts.text().c_str());
        };
    const korvane_recording::acquisition_result done = korvane_recording::acquire(*card, file, plan);
    const read_counts& counts = done.counts;
    const double seconds = done.seconds;
    const bool interrupted = stop_signal() != 0;
    // Ends the rewritten line, so that what follows starts on a line of its own.
    if (progress) std::fputc('\n', stderr);
    // Built while the connection is open, for the message that is reported after the close.
    const std::string card_name = card_label(options.card, card->card());
    card.close();

    const bool write_failed = !file.finish(error);
    if (file.error_number() == EPIPE) return stdout_failed("stream", EPIPE);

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
    // A write failure outranks the card's, and both outrank a stop signal; short reads decide the
    // status only when none of these ended the stream.
    if (write_failed) return report.fail(kExitFailed, error);
    if (done.end == acquisition_end::card_gone) return report.fail(kExitNoCard, card_name + " is gone");
    if (done.end == acquisition_end::gave_up)
        return report.fail(kExitFailed,
            "stopped after " + std::to_string(kGiveUpAfterFailures) + " reads in a row that moved nothing");
    if (interrupted) return report.finish(recording_status(kExitOk));
    if (!counts.all_whole()) return report.fail(kExitFailed, counts.text());
    return report.finish(kExitOk);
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
        // A status other than kExitOk makes passed false as well, so the field and the exit status
        // agree.
        report_.field().add("passed", all_passed_ && status == kExitOk).add_raw("steps", "[" + steps_ + "]");
        return report_.finish(status);
    }
    bool all_passed() const { return all_passed_; }

private:
    reporter& report_;
    std::string steps_;
    bool all_passed_ = true;
};

// Whether channel two's reply is the frame sent, byte for byte.
bool is_echo(const uint8_t* frame, size_t size, const core::transfer& answer, const uint8_t* reply)
{
    // The size test guards memcmp(), which would otherwise compare bytes the card did not send.
    return answer.complete(size) && std::memcmp(reply, frame, size) == 0;
}

std::string reply_figure(const core::connection::reply& answer, int digits)
{
    // `digits` also tells which request this was: 4 goes with the version's 3-byte reply, 2 with
    // the mode's 2-byte one.
    return answer.ok() ? hex(static_cast<unsigned>(answer.value), digits)
                       : "no reply: " + shortfall(answer.result, digits == 4 ? 3 : 2);
}

double reply_value(const core::connection::reply& answer) { return answer.ok() ? answer.value : std::nan(""); }

}  // namespace

int run_selftest(const card_options& options)
{
    reporter report("selftest", options.json);
    report.field().add("card", options.card);
    step_list steps(report);
    card_session card;
    std::string error;
    // Opened directly and not through open_card(), so that a failure becomes a failed step and the
    // list is still reported.
    const int opened = card.open(options.card, error);
    const unsigned count = card.count();
    // The second add() runs only if the first passed. A status other than kExitNoCard passes
    // "find", so a card that is there but cannot be opened fails at "open".
    if (!steps.add("find", opened != kExitNoCard, std::to_string(count) + (count == 1 ? " card" : " cards"), count) ||
        !steps.add("open", opened == kExitOk, opened == kExitOk ? "card " + card->card().name() : error,
            opened == kExitOk ? card->card().index : std::nan(""))) {
        std::fprintf(stderr, "korvane selftest: %s\n", error.c_str());
        report.field().add("error", error);
        return steps.finish(opened);
    }
    report.field().add("bus_address", card->card().name());

    const core::connection::reply version = card->version();
    // The return value of add() is not used from here on: a failed step is recorded and the next
    // one runs all the same.
    steps.add("version", version.ok(), reply_figure(version, 4), reply_value(version));
    const core::connection::reply mode = card->mode();
    steps.add("mode", mode.ok(), reply_figure(mode, 2), reply_value(mode));

    // Channel two answers a message with its echo, the length byte first.
    uint8_t message[15];
    // Distinct bytes, 0xB8 first and 0x16 last, so a reply that is shifted or repeats a byte is
    // not taken for the echo.
    for (size_t i = 0; i < sizeof message; ++i) message[i] = static_cast<uint8_t>(0xA5 ^ ((i + 1) * 29));
    uint8_t frame[sizeof message + 1];
    frame[0] = sizeof message;
    std::memcpy(frame + 1, message, sizeof message);
    uint8_t reply[KORVANE_FRAME_SIZE] = {};
    const core::transfer sent = card->write_channel2(message, sizeof message);
    core::transfer answer;
    // Read only after a whole write of 16 bytes, the length byte and 15 of message; otherwise
    // answer keeps its initial state and the step names the write as the cause.
    if (sent.complete(sizeof frame)) answer = card->read_channel2(reply, sizeof reply);
    const bool answered = sent.complete(sizeof frame) && answer.complete(sizeof frame);
    const bool echoed = is_echo(frame, sizeof frame, answer, reply);
    steps.add("channel2", echoed,
        echoed                         ? std::to_string(sizeof frame) + " bytes echoed"
        : answered                     ? "the echo differs"
        : !sent.complete(sizeof frame) ? "write failed: " + shortfall(sent, sizeof frame)
                                       : "no whole reply: " + shortfall(answer, sizeof frame),
        echoed ? sizeof frame : std::nan(""));

    uint8_t block[KORVANE_BLOCK_SIZE];
    const core::transfer read = card->read_channel3(block, sizeof block);
    const bool whole = read.complete(sizeof block);
    // An empty range unless the read was whole, so uninitialised bytes are not scanned; the
    // iterators are dereferenced under the same condition.
    const auto [low, high] = std::minmax_element(block, block + (whole ? sizeof block : 0));
    steps.add("channel3", whole,
        whole ? std::to_string(sizeof block) + " bytes, samples " + std::to_string(*low) + ".." + std::to_string(*high)
              : "read failed: " + shortfall(read, sizeof block),
        whole ? sizeof block : std::nan(""));

    constexpr long kSpeedReads = 100;
    // 100 reads of 512 bytes, 51200 in all when each is whole; reads that fall short fail the step
    // below, however good the rate.
    const speed_result speed = time_reads(*card, kSpeedReads, KORVANE_BLOCK_SIZE);
    char figure[128];
    std::snprintf(figure, sizeof figure, "%ld reads, %.3f MB/s, %s", kSpeedReads,
        megabytes_per_second(speed.counts.bytes, speed.seconds), speed.counts.text().c_str());
    steps.add("speed", speed.counts.all_whole(), figure, megabytes_per_second(speed.counts.bytes, speed.seconds));
    card.close();
    return steps.finish(steps.all_passed() ? kExitOk : kExitFailed);
}

namespace {

// Opens the card and sends the command's message on channel two: kExitOk, or the failure reported.
// `frame` is what went on the wire, the length byte first: what the card echoes.
int send_message(const message_options& options, reporter& report, card_session& card, std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> message;
    std::string error;
    if (!message_of(options, message, error)) return report.fail(kExitUsage, error);
    if (const int status = open_card(card, options.card, report)) return status;
    const core::transfer sent = card->write_channel2(message.data(), message.size());
    // Rebuilt here because write_channel2() is given the message without its length byte: the 2
    // bytes 0f a5 become 02 0f a5.
    frame.assign(1, static_cast<uint8_t>(message.size()));
    frame.insert(frame.end(), message.begin(), message.end());
    report.field().add("message_bytes", message.size()).add("frame_bytes", sent.bytes);
    if (!sent.complete(frame.size()))
        return report.fail(kExitFailed, "the message did not go: " + shortfall(sent, frame.size()));
    return kExitOk;
}

}  // namespace

int run_write(const message_options& options)
{
    reporter report("write", options.json);
    card_session card;
    std::vector<uint8_t> frame;
    if (const int status = send_message(options, report, card, frame)) return status;
    if (!report.json()) std::printf("wrote a message of %zu bytes to channel two\n", frame.size() - 1);
    return report.finish(kExitOk);
}

int run_echo(const message_options& options)
{
    reporter report("echo", options.json);
    card_session card;
    std::vector<uint8_t> frame;
    if (const int status = send_message(options, report, card, frame)) return status;
    uint8_t reply[KORVANE_FRAME_SIZE];
    const core::transfer answer = card->read_channel2(reply, sizeof reply);
    card.close();
    // A failed transfer ends here; a short or empty reply goes on and is reported as differing.
    if (answer.failed()) return report.fail(kExitFailed, "no reply: " + usb_error_text(answer.error));
    const size_t got = static_cast<size_t>(answer.bytes);
    const bool echoed = is_echo(frame.data(), frame.size(), answer, reply);
    // The reply as the card sent it, without its length byte.
    const std::string text = got > 1 ? hex_text(reply + 1, got - 1) : "";
    report.field().add("reply_bytes", got).add("reply", text).add("echoed", echoed);
    if (!report.json()) std::printf("%s\n", text.c_str());
    // Both frames are shown with their length bytes, which the printed reply leaves out, so a
    // wrong length can be told from wrong data.
    if (!echoed)
        return report.fail(kExitFailed, "the reply differs from the message: " + hex_text(reply, got) + " for " +
                                            hex_text(frame.data(), frame.size()));
    return report.finish(kExitOk);
}

}  // namespace korvane_cli
