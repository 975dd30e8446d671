// SPDX-License-Identifier: MIT
// The tool's subcommands on the card library: their options and their entries (card_commands.cpp,
// recording_commands.cpp). Each returns the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_wire.h"

namespace korvane::cli {

enum ExitStatus : int {
    ExitOk = 0,
    ExitFailed = 1,      // a step or a transfer failed
    ExitUsage = 2,       // bad arguments, or an output file that cannot be written
    ExitNoCard = 3,      // no card found, none at the index or place asked for, or the card left
    ExitCannotOpen = 4,  // a card is attached but cannot be opened
};

// read, plot or stream stopped by signal N, after finishing its file: 128 + N, as a shell shows it.
constexpr int exit_status_of_signal(int number) { return 128 + number; }

struct CardOptions {
    std::string card = "0";  // index in bus order, or BUS.ADDRESS
    bool json = false;
};

// How read and stream write their samples (formats/encoder.h).
struct RecordingOptions {
    std::string format;      // sr, wav, csv or raw; empty: the output file's extension says
    double sample_rate = 0;  // --samplerate in Hz; 0: measured over the recording
    bool time_column = false;
};

struct ReadOptions : CardOptions, RecordingOptions {
    int channel = 3;
    long blocks = 1;
    long block_size = 0;            // 0: KORVANE_BLOCK_SIZE on channel three, KORVANE_MESSAGE_SIZE on channel two
    std::string output;             // empty: standard output
    bool force = false;             // replace a read-only file
    std::vector<std::string> send;  // channel two: a message (hex bytes) sent before each read
};

// A channel-two message: hex bytes, or the bytes of a file.
struct MessageOptions : CardOptions {
    std::vector<std::string> hex;
    std::string file;
};

struct PlotOptions : CardOptions {
    std::string output;
    bool force = false;    // replace a read-only file
    uint64_t samples = 0;  // 0: one block from the card, the whole recording with --input
    std::string input;     // a recording to draw instead of the card's samples
};

struct SpeedOptions : CardOptions {
    long reads = 1000;
    long block_size = KORVANE_BLOCK_SIZE;
};

struct StreamOptions : CardOptions, RecordingOptions {
    double seconds = 0;  // 0: no time limit
    uint64_t bytes = 0;  // 0: no byte limit
    long block_size = 16384;
    std::string output;
    bool force = false;
};

// Each command's JSON object (report.h), defined beside the command's entry, where its fields are set.
struct JsonSchema;

// The card checks (card_commands.cpp).
int run_scan(const CardOptions& options);
int run_info(const CardOptions& options);
int run_speed(const SpeedOptions& options);
int run_selftest(const CardOptions& options);
int run_write(const MessageOptions& options);
int run_echo(const MessageOptions& options);
extern const JsonSchema kScanSchema, kInfoSchema, kSpeedSchema, kSelftestSchema, kWriteSchema, kEchoSchema;

// The recordings (recording_commands.cpp).
int run_read(const ReadOptions& options);
int run_plot(const PlotOptions& options);
int run_stream(const StreamOptions& options);
extern const JsonSchema kReadSchema, kPlotSchema, kStreamSchema;

}  // namespace korvane::cli
