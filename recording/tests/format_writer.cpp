// SPDX-License-Identifier: MIT
// Writes the counter pattern (sample n is n & 0xFF; with WRITER_PATTERN=hash a pattern that compresses
// as badly as a noisy signal, see recording_oracle.py) in a recording format, as the recorder would from
// a card, so that the field's tools can be checked against what went in:
//   korvane_format_writer FORMAT FILE BYTES BLOCK RATE [SECONDS]
// RATE "measured" stands for no --samplerate; the measured rate is then BYTES / SECONDS. FILE "-" is
// standard output. Prints the samples the file holds and the encoder's reason when it stopped early;
// exits 0 when every byte went in, 1 when the file refused some (it is still made whole), 2 on a
// usage or setup error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats.h"
#include "sample_rate.h"

using namespace korvane::recording;

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FORMAT FILE BYTES BLOCK RATE|measured [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string format = argv[1], path = argv[2], rate_text = argv[5];
    const unsigned long long bytes = std::strtoull(argv[3], nullptr, 10);
    const size_t block = std::strtoul(argv[4], nullptr, 10);
    const double seconds = argc > 6 ? std::atof(argv[6]) : 1.0;
    RecordingInfo info;
    info.tool = "korvane_format_writer";
    info.card = "0 001.002 serial KV-TEST firmware 0x0105";
    info.started = 1798212200;  // 2026-12-25T14:43:20Z
    info.time_column = std::getenv("WRITER_TIME_COLUMN") != nullptr;
    const bool hash = std::getenv("WRITER_PATTERN") != nullptr;
    std::string error;
    if (rate_text != "measured" && !parse_sample_rate(rate_text, info.sample_rate, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The tool's sink: a temporary file renamed at the end, or standard output.
    Sink sink;
    if (block == 0 || !sink.open(path, false, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // As the tool writes: on a thread of its own.
    std::unique_ptr<Encoder> out = make_encoder(format, sink, error);
    if (out) out = in_background(std::move(out));
    if (!out || !out->begin(info, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<uint8_t> data(block);
    bool refused = false;
    for (unsigned long long n = 0; n < bytes && !refused; n += block) {
        const size_t got = static_cast<size_t>(bytes - n < block ? bytes - n : block);
        for (size_t i = 0; i < got; ++i)
            data[i] = static_cast<uint8_t>(hash ? static_cast<uint32_t>((n + i) * 2654435761u) >> 13 : n + i);
        refused = !out->write(data.data(), got, block);
    }
    const double rate = info.sample_rate > 0 ? info.sample_rate : measured_sample_rate(out->samples(), seconds);
    const bool ended = out->finish(rate, error);
    std::fprintf(stderr, "samples %llu\n", static_cast<unsigned long long>(out->samples()));
    if (refused) std::fprintf(stderr, "stopped: %s\n", out->error().c_str());
    if (!ended) std::fprintf(stderr, "finish: %s\n", error.c_str());
    std::string kept;
    if (!sink.finish(kept) && !refused) std::fprintf(stderr, "file: %s\n", kept.c_str());
    return !ended ? 2 : refused ? 1 : 0;
}
