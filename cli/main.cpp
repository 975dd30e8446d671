// SPDX-License-Identifier: MIT
// This folder depends on the card library's core (linked in) and public headers, the Qt-free pixel
// rules (platform/raster) and CLI11 only.
//
// korvane: the card's operations from a command line, for scripts, recordings and production checks.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Korvane.h"
#include "korvane_wire.h"
#include "commands.h"

using namespace korvane_cli;

namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  a step or a transfer failed\n"
    "  2  usage error (bad arguments, an output file that cannot be written)\n"
    "  3  no card found, none at the index or place asked for, or the card left\n"
    "  4  a card is attached but cannot be opened\n"
    "  130  stream stopped by SIGINT (the file holds every whole block read)\n";

// Limits on counts: large enough for any bench, small enough to catch a typo with extra digits.
constexpr long kMaxBlocks = 100000000;
constexpr long kMaxBlockSize = 1 << 20;
constexpr double kMaxSeconds = 7 * 24 * 3600.0;
constexpr uint64_t kMaxBytes = uint64_t{1} << 50;

CLI::App* add_command(CLI::App& app, const char* name, const char* description, card_options& options,
                      bool with_card = true)
{
    CLI::App* command = app.add_subcommand(name, description);
    if (with_card)
        command->add_option("--card", options.card, "card index in bus order (0 for the first), or BUS.ADDRESS")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    return is_card_name(text) ? std::string()
                                              : "not a card: give an index 0 to 9 or BUS.ADDRESS (001.004): " + text;
                },
                "INDEX|BUS.ADDRESS"));
    command->add_flag("--json", options.json, "print one JSON object instead of text");
    command->footer(kExitStatusHelp);
    return command;
}

// A count option: whole numbers from `low` to `high`, anything else refused by name.
template <typename Number>
CLI::Option* add_count(CLI::App* command, const char* name, Number& value, Number low, Number high,
                       const char* description)
{
    return command->add_option(name, value, description)->check(CLI::Range(low, high));
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"korvane: the Korvane USB acquisition card from the command line", "korvane"};
    app.require_subcommand(1, 1);
    app.footer(kExitStatusHelp);
    app.set_version_flag("--version", "korvane " KORVANE_CLI_VERSION " (library version " +
                                          std::to_string(KORVANE_DLL_VERSION) + ")");

    card_options scan_options, info_options, selftest_options;
    read_options read;
    plot_options plot;
    speed_options speed;
    stream_options stream;
    message_options write, echo;

    CLI::App* scan = add_command(app, "scan", "list the cards: index, BUS.ADDRESS, serial, firmware version",
                                 scan_options, false);
    CLI::App* info = add_command(app, "info", "open a card, print its firmware version and mode, close it",
                                 info_options);

    CLI::App* read_command = add_command(app, "read", "read blocks from channel two or three", read);
    read_command->add_option("--channel", read.channel, "2 or 3 (default 3)")->check(CLI::IsMember({2, 3}));
    add_count(read_command, "--blocks", read.blocks, 1L, kMaxBlocks, "number of reads (default 1)");
    add_count(read_command, "--block-size", read.block_size, 1L, kMaxBlockSize,
              "bytes a read (default 512; channel two 255, at most 255)");
    read_command->add_option("-o,--output", read.output, "file to write (default standard output)");
    read_command->add_option("--format", read.format, "raw bytes or csv: block,sample,value a line")
        ->check(CLI::IsMember({"raw", "csv"}));
    read_command->add_option("--send", read.send, "channel two: a message (hex bytes) sent before each read")
        ->expected(1, KORVANE_MESSAGE_SIZE);

    CLI::App* plot_command = add_command(app, "plot", "draw one channel-three block as the dialog's view does", plot);
    plot_command->add_option("-o,--output", plot.output, "PNG file to write (512 x 257)")->required();

    CLI::App* speed_command = add_command(app, "speed", "time reads of channel three, as the dialog's speed test",
                                          speed);
    add_count(speed_command, "--reads", speed.reads, 1L, kMaxBlocks, "number of reads (default 1000)");
    add_count(speed_command, "--block-size", speed.block_size, 1L, kMaxBlockSize, "bytes a read (default 512)");

    CLI::App* stream_command = add_command(app, "stream", "read channel three continuously into a file", stream);
    CLI::Option* seconds = add_count(stream_command, "--seconds", stream.seconds, 0.001, kMaxSeconds,
                                     "stop after this time (default: at SIGINT)");
    CLI::Option* bytes = add_count(stream_command, "--bytes", stream.bytes, uint64_t{1}, kMaxBytes,
                                   "stop after this many bytes");
    seconds->excludes(bytes);
    add_count(stream_command, "--block-size", stream.block_size, 1L, kMaxBlockSize,
              "bytes a read, one library call each (default 16384)");
    stream_command->add_option("-o,--output", stream.output, "file to write (default standard output)");

    CLI::App* selftest = add_command(app, "selftest",
                                     "find, open, version, mode, channel-two echo, channel-three block, speed",
                                     selftest_options);

    CLI::App* write_command = add_command(app, "write", "send one message (at most 255 bytes) on channel two", write);
    CLI::App* echo_command =
        add_command(app, "echo", "send a message on channel two and print the card's echo of it", echo);
    for (auto [command, options] : {std::pair{write_command, &write}, std::pair{echo_command, &echo}}) {
        CLI::Option* hex = command->add_option("bytes", options->hex, "the message as hex bytes: 0f a5 or 0fa5");
        CLI::Option* file = command->add_option("--file", options->file, "the message is this file's bytes");
        hex->excludes(file);
    }

    // CLI11 would take an unknown word for a missing subcommand; name it instead.
    if (argc > 1 && argv[1][0] != '-') {
        try {
            app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            std::fprintf(stderr, "korvane: unknown subcommand %s\nRun with --help for more information.\n", argv[1]);
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitOk : kExitUsage;
    }

    if (scan->parsed()) return run_scan(scan_options);
    if (info->parsed()) return run_info(info_options);
    if (read_command->parsed()) return run_read(read);
    if (plot_command->parsed()) return run_plot(plot);
    if (speed_command->parsed()) return run_speed(speed);
    if (stream_command->parsed()) return run_stream(stream);
    if (selftest->parsed()) return run_selftest(selftest_options);
    if (write_command->parsed()) return run_write(write);
    if (echo_command->parsed()) return run_echo(echo);
    return kExitUsage;
}
