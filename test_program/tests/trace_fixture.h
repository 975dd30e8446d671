// SPDX-License-Identifier: MIT
// Reference images of the waveform view, kept as text in fixtures/ (the format is in
// fixtures/README.md): the block drawn and, column by column, the black pixels of the view's
// 512 x 257 area. Standard C++ only, so that the tests of any platform backend can read them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TraceFixture {
    static constexpr int kWidth = 512;
    static constexpr int kHeight = 257;

    std::string block;  // what the block is, in a few words
    std::array<uint8_t, kWidth> samples{};
    std::vector<bool> black = std::vector<bool>(kWidth * kHeight);  // row by row; false is white

    bool is_black(int x, int y) const { return black[y * kWidth + x]; }
    void set_black(int x, int y) { black[y * kWidth + x] = true; }
};

// Reads a fixture file. On failure returns false and says why in `error`.
bool read_trace_fixture(const std::string& path, TraceFixture* fixture, std::string* error);

// The fixture file's text, as read_trace_fixture reads it back.
std::string trace_fixture_text(const TraceFixture& fixture);
