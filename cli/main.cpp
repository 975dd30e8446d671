// SPDX-License-Identifier: MIT
// korvane: the card's operations from a command line, for scripts, recordings and production checks.
//
// This folder depends on the card library's core (linked in) and public headers, the recording
// library (recording/), the Qt-free pixel rules (platform/raster) and CLI11 only.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Korvane.h"
#include "korvane_wire.h"
#include "card_session.h"
#include "commands.h"
#include "formats.h"
#include "numbers.h"
#include "report.h"
#include "sample_rate.h"
#include "utf8_files.h"

using namespace korvane::cli;

namespace {

// Footer of the top-level help and of the subcommands' help alike, so a changed exit status has to
// be changed in this text too.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  a step or a transfer failed\n"
    "  2  usage error (bad arguments, an output file that cannot be written)\n"
    "  3  no card found, none at the index or place asked for, or the card left\n"
    "  4  a card is attached but cannot be opened\n"
    "  128+N  read, plot or stream stopped by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP\n"
    "         (the file holds every whole block read)\n";

// Limits on counts: large enough for any bench, small enough to catch a typo with extra digits.
constexpr long kMaxBlocks = 100000000;
// The types of these limits matter: add_count deduces one Number from the option's field and both
// bounds, so a long bound with an int field does not compile.
constexpr long kMaxBlockSize = 1 << 20;
// The bound itself is accepted: 1ms is 1 * 1e-3 and passes, 0.5ms is refused.
constexpr double kMinSeconds = 0.001;
// Seven days are 604800 seconds: 168h is accepted, 169h (608400) is refused.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;
// 64 bits wide because long has 32 on Windows. It also bounds plot's --samples, a count of samples
// and not of bytes.
constexpr uint64_t kMaxBytes = uint64_t{1} << 50;

// A count option: whole decimal numbers from `low` to `high`, anything else refused by name.
template <typename Number>
CLI::Option* add_count(
    CLI::App* command, const char* name, Number& value, Number low, Number high, const std::string& description)
{
    const auto parse = [&value, name, low, high](const std::string& text) {
        uint64_t number = 0;
        std::string why;
        if (!parse_whole(text, static_cast<uint64_t>(low), static_cast<uint64_t>(high), number, why))
            throw CLI::ValidationError(name, why);
        value = static_cast<Number>(number);
    };
    return command->add_option_function<std::string>(name, parse, description)->type_name("N");
}

// A subcommand named as its JSON object names it.
CLI::App* add_command(
    CLI::App& app, const JsonSchema& schema, const char* description, CardOptions& options, bool with_card = true)
{
    CLI::App* command = app.add_subcommand(schema.command, description);
    if (with_card)
        command
            ->add_option("--card", options.card,
                "the card: its index as scan lists it, by (bus, address) (0 for the first), its BUS.ADDRESS "
                "(001.004) or its serial (KV000001)")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    return is_card_name(text) ? std::string()
                                              : "not a card: give an index (0, 11), BUS.ADDRESS (001.004) or a "
                                                "serial (KV000001): " +
                                                    text;
                },
                "INDEX|BUS.ADDRESS|SERIAL"));
    command->add_flag("--json", options.json, "print one JSON object instead of text");
    command->footer(kExitStatusHelp);
    return command;
}

// A duration option, in seconds or with a unit (100ms, 2s, 5m, 1h).
CLI::Option* add_seconds(CLI::App* command, const char* name, double& value, const char* description)
{
    // parse_seconds writes `value` only when it accepts the text, so a refused duration leaves the
    // default in place.
    const auto parse = [&value, name](const std::string& text) {
        std::string why;
        if (!parse_seconds(text, kMinSeconds, kMaxSeconds, value, why)) throw CLI::ValidationError(name, why);
    };
    return command->add_option_function<std::string>(name, parse, description)->type_name("TIME");
}

// -o FILE: "-" is standard output (as no -o), an empty name is refused; --force replaces a read-only file.
CLI::Option* add_output(
    CLI::App* command, std::string& output, bool& force, const char* description, bool dash_is_default)
{
    command->add_flag("--force", force, "replace a read-only file");
    const auto parse = [&output, dash_is_default](const std::string& text) {
        if (text.empty()) throw CLI::ValidationError("--output", "an empty file name (use - for standard output)");
        // With dash_is_default, "-o -" leaves the same empty string as no -o at all. Without it
        // "-" is stored as it is, the name output_sink::open takes for standard output.
        output = dash_is_default && text == "-" ? std::string() : text;
    };
    return command->add_option_function<std::string>("-o,--output", parse, description)->type_name("FILE");
}

// Every subcommand's JSON object, for the object of an argument error, which runs no command.
const JsonSchema* const kSchemas[] = {&kScanSchema, &kInfoSchema, &kReadSchema, &kPlotSchema, &kSpeedSchema,
    &kStreamSchema, &kSelftestSchema, &kWriteSchema, &kEchoSchema};

// The JSON object of the subcommand named on the command line; null when none is.
const JsonSchema* named_command(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const JsonSchema* schema : kSchemas)
            if (std::strcmp(schema->command, argv[i]) == 0) return schema;
    return nullptr;
}

// Reads argv and not an options object: main can throw before app.parse has run, and a failed
// parse may not have reached the flag.
bool asks_for_json(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

// An argument error: CLI11's message and status 2, as text or (with --json) as the command's object.
int usage_error(CLI::App& app, const CLI::ParseError& error, int argc, char** argv)
{
    if (!asks_for_json(argc, argv)) {
        app.exit(error);
        return ExitUsage;
    }
    return Reporter(named_command(argc, argv), true).fail(ExitUsage, error.what());
}

// The format of the samples and what the file says about them: a file format of the table.
void add_recording_options(CLI::App* command, RecordingOptions& options)
{
    std::vector<std::string> names;
    std::string described;
    size_t count = 0;
    const korvane::recording::Format* table = korvane::recording::formats(count);
    for (size_t i = 0; i < count; ++i) {
        if (!table[i].file_format) continue;
        names.push_back(table[i].name);
        described += std::string(described.empty() ? "" : ", ") + table[i].name + " (" + table[i].description + ")";
    }
    command->add_option("--format", options.format, described + " (default: the file's extension, else raw)")
        ->check(CLI::IsMember(names));
    command
        ->add_option_function<std::string>(
            "--samplerate",
            [&options](const std::string& text) {
                std::string error;
                if (!korvane::recording::parse_sample_rate(text, options.sample_rate, error))
                    throw CLI::ValidationError("--samplerate", error);
            },
            "the card's sample rate: 4.096M, 500k (default: measured, bytes over elapsed time)")
        ->type_name("RATE");
    command->add_flag(
        "--time", options.time_column, "csv: a column of each sample's time in seconds (needs --samplerate)");
}

}  // namespace

static int run(int argc, char** argv)
{
    CLI::App app{"korvane: the Korvane USB acquisition card from the command line", "korvane"};
    app.require_subcommand(1, 1);
    app.footer(kExitStatusHelp);
    app.set_version_flag(
        "--version", "korvane " KORVANE_CLI_VERSION " (library version " + std::to_string(KORVANE_DLL_VERSION) + ")");

    CardOptions scan_options, info_options, selftest_options;
    ReadOptions read;
    PlotOptions plot;
    SpeedOptions speed;
    StreamOptions stream;
    MessageOptions write, echo;

    CLI::App* scan = add_command(
        app, kScanSchema, "list the cards: index, BUS.ADDRESS, serial, firmware version", scan_options, false);
    CLI::App* info =
        add_command(app, kInfoSchema, "open a card, print its firmware version and mode, close it", info_options);

    // The sizes the help gives: the card's block, the most a channel-two message carries.
    const std::string block_size = std::to_string(KORVANE_BLOCK_SIZE),
                      message_size = std::to_string(KORVANE_MESSAGE_SIZE);
    CLI::App* read_command = add_command(app, kReadSchema, "read blocks from channel two or three", read);
    add_count(read_command, "--channel", read.channel, 2, 3, "2 or 3 (default 3)");
    add_count(read_command, "--blocks", read.blocks, 1L, kMaxBlocks, "number of reads (default 1)");
    add_count(read_command, "--block-size", read.block_size, 1L, kMaxBlockSize,
        "bytes a read (default " + block_size + "; channel two " + message_size + ", at most " + message_size + ")");
    add_output(read_command, read.output, read.force, "file to write (default or -: standard output)", true);
    add_recording_options(read_command, read);
    read_command->add_option("--send", read.send, "channel two: a message (hex bytes) sent before each read")
        ->expected(1, KORVANE_MESSAGE_SIZE);

    CLI::App* plot_command = add_command(app, kPlotSchema, "draw channel three as the dialog's view does", plot);
    add_output(plot_command, plot.output, plot.force, "PNG file to write (512 x 257; -: standard output)", false)
        ->required();
    add_count(plot_command, "--samples", plot.samples, uint64_t{1}, kMaxBytes,
        "samples to draw, a column each up to 512, the range of each column's beyond (default 512; with "
        "--input the whole recording)");
    plot_command
        ->add_option("--input", plot.input,
            "a recording (" + korvane::recording::format_names() + ", by its extension) to draw instead of the card")
        ->check(CLI::Validator(
            [](const std::string& name) {
                struct stat file;
                if (korvane::recording::utf8_files::stat_file(name, file) != 0) return "File does not exist: " + name;
                return S_ISDIR(file.st_mode) ? "File is actually a directory: " + name : std::string();
            },
            "FILE"));

    CLI::App* speed_command =
        add_command(app, kSpeedSchema, "time reads of channel three, as the dialog's speed test", speed);
    add_count(speed_command, "--reads", speed.reads, 1L, kMaxBlocks, "number of reads (default 1000)");
    add_count(speed_command, "--block-size", speed.block_size, 1L, kMaxBlockSize,
        "bytes a read (default " + block_size + ")");

    CLI::App* stream_command = add_command(app, kStreamSchema, "read channel three continuously into a file", stream);
    CLI::Option* seconds = add_seconds(stream_command, "--seconds", stream.seconds,
        "stop after this time: seconds, or 100ms, 2s, 5m, 1h (default: at a signal)");
    CLI::Option* bytes =
        add_count(stream_command, "--bytes", stream.bytes, uint64_t{1}, kMaxBytes, "stop after this many bytes");
    seconds->excludes(bytes);
    add_count(stream_command, "--block-size", stream.block_size, 1L, kMaxBlockSize,
        "bytes a read, one library call each (default 16384)");
    add_output(stream_command, stream.output, stream.force, "file to write (default or -: standard output)", true);
    add_recording_options(stream_command, stream);

    CLI::App* selftest = add_command(app, kSelftestSchema,
        "find, open, version, mode, channel-two echo, channel-three block, speed", selftest_options);

    CLI::App* write_command =
        add_command(app, kWriteSchema, "send one message (at most 255 bytes) on channel two", write);
    CLI::App* echo_command =
        add_command(app, kEchoSchema, "send a message on channel two and print the card's echo of it", echo);
    for (auto [command, options] : {std::pair{write_command, &write}, std::pair{echo_command, &echo}}) {
        CLI::Option* hex = command->add_option("bytes", options->hex, "the message as hex bytes: 0f a5 or 0fa5");
        CLI::Option* file = command->add_option("--file", options->file, "the message is this file's bytes");
        hex->excludes(file);
    }

    // CLI11 would take an unknown word or option before the subcommand for a missing subcommand;
    // name it instead.
    try {
        if (argc > 1 && argv[1][0] != '-') {
            try {
                app.get_subcommand(argv[1]);
            } catch (const CLI::OptionNotFound&) {
                throw CLI::ParseError(std::string("unknown subcommand ") + argv[1], CLI::ExitCodes::ExtrasError);
            }
        } else if (argc > 1 && std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
                   std::strcmp(argv[1], "--version") != 0) {
            throw CLI::ParseError(std::string("unknown option ") + argv[1], CLI::ExitCodes::ExtrasError);
        }
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error) == 0 ? ExitOk : ExitUsage;  // --help, --version
        return usage_error(app, error, argc, argv);
    }
#if defined(SIGPIPE)
    // A closed pipe is a write error the commands see (EPIPE), so that a file is finished first.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // A recording's encoders report running out of memory as a write error, so that the file is
    // finished; anywhere else it ends the command with one line instead of an abort.
    try {
        if (scan->parsed()) return run_scan(scan_options);
        if (info->parsed()) return run_info(info_options);
        if (read_command->parsed()) return run_read(read);
        if (plot_command->parsed()) return run_plot(plot);
        if (speed_command->parsed()) return run_speed(speed);
        if (stream_command->parsed()) return run_stream(stream);
        if (selftest->parsed()) return run_selftest(selftest_options);
        if (write_command->parsed()) return run_write(write);
        if (echo_command->parsed()) return run_echo(echo);
    } catch (const std::bad_alloc&) {
        std::fputs("korvane: out of memory\n", stderr);
        return ExitFailed;
    }
    return ExitUsage;
}

// Windows passes the command line without loss only in UTF-16 (main's argv is in the ANSI code page):
// the tool takes it so and works in UTF-8 from here on.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) { return run(argc, korvane::recording::utf8_files::utf8_arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
