// SPDX-License-Identifier: MIT
// The tool's subcommands on the card library: their options and their entries (card_commands.cpp,
// recording_commands.cpp). Each returns the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvane_wire.h"

namespace korvane_cli {

enum exit_status : int {
    kExitOk = 0,
    kExitFailed = 1,      // a step or a transfer failed
    kExitUsage = 2,       // bad arguments, or an output file that cannot be written
    kExitNoCard = 3,      // no card found, none at the index or place asked for, or the card left
    kExitCannotOpen = 4,  // a card is attached but cannot be opened
};

// read, plot or stream stopped by signal N, after finishing its file: 128 + N, as a shell shows it.
constexpr int exit_status_of_signal(int number) { return 128 + number; }

struct card_options {
    std::string card = "0";  // index in bus order, or BUS.ADDRESS
    bool json = false;
};

// How read and stream write their samples (formats/encoder.h).
struct recording_options {
    std::string format;      // sr, wav, csv or raw; empty: the output file's extension says
    double sample_rate = 0;  // --samplerate in Hz; 0: measured over the recording
    bool time_column = false;
};

struct read_options : card_options, recording_options {
    int channel = 3;
    long blocks = 1;
    long block_size = 0;            // 0: KORVANE_BLOCK_SIZE on channel three, KORVANE_MESSAGE_SIZE on channel two
    std::string output;             // empty: standard output
    bool force = false;             // replace a read-only file
    std::vector<std::string> send;  // channel two: a message (hex bytes) sent before each read
};

// A channel-two message: hex bytes, or the bytes of a file.
struct message_options : card_options {
    std::vector<std::string> hex;
    std::string file;
};

struct plot_options : card_options {
    std::string output;
    bool force = false;    // replace a read-only file
    uint64_t samples = 0;  // 0: one block from the card, the whole recording with --input
    std::string input;     // a recording to draw instead of the card's samples
};

struct speed_options : card_options {
    long reads = 1000;
    long block_size = KORVANE_BLOCK_SIZE;
};

struct stream_options : card_options, recording_options {
    double seconds = 0;  // 0: no time limit
    uint64_t bytes = 0;  // 0: no byte limit
    long block_size = 16384;
    std::string output;
    bool force = false;
};

// Each command's JSON object (report.h), defined beside the command's entry, where its fields are set.
struct json_schema;

// The card checks (card_commands.cpp).
int run_scan(const card_options& options);
int run_info(const card_options& options);
int run_speed(const speed_options& options);
int run_selftest(const card_options& options);
int run_write(const message_options& options);
int run_echo(const message_options& options);
extern const json_schema kScanSchema, kInfoSchema, kSpeedSchema, kSelftestSchema, kWriteSchema, kEchoSchema;

// The recordings (recording_commands.cpp).
int run_read(const read_options& options);
int run_plot(const plot_options& options);
int run_stream(const stream_options& options);
extern const json_schema kReadSchema, kPlotSchema, kStreamSchema;

}  // namespace korvane_cli
