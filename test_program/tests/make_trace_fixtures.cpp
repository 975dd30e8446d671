// SPDX-License-Identifier: MIT
// The waveform view's reference images (fixtures/), computed from the drawing rules alone, with
// no paint context involved:
//   make_trace_fixtures --write DIR   writes them into DIR
//   make_trace_fixtures --check DIR   fails unless the files in DIR are exactly what it computes
//
// The view draws Rectangle(0, 0, 512, 257), MoveTo(0, 128), LineTo(512, 128), then
// MoveTo(0, 256 - s[0]) and LineTo(i, 256 - s[i]) for i = 1 to 511, in the default black pen
// and white brush. The rules those calls follow:
//  - a rectangle excludes its right and bottom coordinates: the outline lies on columns 0 and
//    511 and rows 0 and 256, and the inside is white;
//  - a line leaves out its end point;
//  - along a line's major axis (x when |dx| > |dy|, else y) pixel j, for 0 <= j < major, lies at
//    the minor-axis offset j * minor / major rounded to the nearest integer; an exact half moves
//    on to the next pixel only for lines heading left and down steeply, left and up, or right
//    and up shallowly (octants 3, 5, 6 and 8, counted clockwise from +x with y growing down).
// The trace's segments all go one column right, so a segment of n rows puts its first
// floor(n / 2) + 1 pixels into the column it starts from and the rest into the next one; those
// joining pixels are what the images pin down.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "trace_fixture.h"

namespace {

constexpr int kSamples = TraceFixture::kWidth;

void line(TraceFixture& image, int x0, int y0, int x1, int y1)
{
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = std::abs(dx), ady = std::abs(dy);
    const bool x_major = adx > ady;
    const int major = x_major ? adx : ady, minor = x_major ? ady : adx;
    const bool half_steps = (dx < 0 && dy > 0 && !x_major) || (dx < 0 && dy < 0) || (dx > 0 && dy < 0 && x_major);
    for (int j = 0; j < major; ++j) {
        // round(j * minor / major), an exact half going up only where half_steps says so
        const int twice = 2 * j * minor;
        int offset = twice / (2 * major);
        const int rest = twice - offset * 2 * major;
        if (rest > major || (rest == major && half_steps)) ++offset;
        const int x = x0 + (x_major ? j : offset) * (dx < 0 ? -1 : 1);
        const int y = y0 + (x_major ? offset : j) * (dy < 0 ? -1 : 1);
        if (0 <= x && x < TraceFixture::kWidth && 0 <= y && y < TraceFixture::kHeight) image.set_black(x, y);
    }
}

TraceFixture draw(const std::string& block, const std::vector<uint8_t>& samples)
{
    TraceFixture image;
    image.block = block;
    std::copy(samples.begin(), samples.end(), image.samples.begin());
    for (int x = 0; x < TraceFixture::kWidth; ++x) {
        image.set_black(x, 0);
        image.set_black(x, 256);
    }
    for (int y = 0; y < TraceFixture::kHeight; ++y) {
        image.set_black(0, y);
        image.set_black(511, y);
    }
    line(image, 0, 128, 512, 128);
    for (int i = 1; i < kSamples; ++i) line(image, i - 1, 256 - samples[i - 1], i, 256 - samples[i]);
    return image;
}

// The view's initial block: two periods of a sine, with 3.1415926 for pi.
std::vector<uint8_t> initial_sine()
{
    std::vector<uint8_t> samples(kSamples);
    for (int i = 0; i < kSamples; ++i)
        samples[i] =
            static_cast<uint8_t>(static_cast<int>(std::sin(static_cast<double>(2 * i) * 3.1415926 / 256) * 128 + 128));
    return samples;
}

// 255 and 0 in turn: every segment spans rows 1 to 256.
std::vector<uint8_t> full_swing()
{
    std::vector<uint8_t> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) samples[i] = i % 2 == 0 ? 255 : 0;
    return samples;
}

// The top byte of a 32-bit linear congruential generator (multiplier 1664525, increment
// 1013904223), seeded with `seed`; the samples live in the fixture, so nothing else needs it.
std::vector<uint8_t> random(uint32_t seed)
{
    std::vector<uint8_t> samples(kSamples);
    for (uint8_t& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<uint8_t>(seed >> 24);
    }
    return samples;
}

struct Fixture {
    const char* file;
    TraceFixture image;
    // Pixels worked out by hand from the rules: x, y, black.
    std::vector<std::array<int, 3>> hand_checked;
};

std::vector<Fixture> fixtures()
{
    return {
        // s[0] = 128 and s[1] = 131: the segment (0, 128)-(1, 125) goes up 3 rows, pixels j = 0, 1
        // at offset 0 (column 0) and j = 2 at round(2/3) = 1: (1, 126). The next segment starts
        // at (1, 125) and goes up to (2, 122): (1, 125), (1, 124), then (2, 123).
        {"initial_sine.trace", draw("initial sine (two periods, 3.1415926 for pi)", initial_sine()),
            {{1, 126, 1}, {1, 125, 1}, {1, 124, 1}, {1, 127, 0}, {1, 123, 0}, {2, 123, 1}}},
        // (0, 1)-(1, 256) goes down 255 rows: j = 0..127 at round(j/255) = 0, column 0; j = 128
        // onwards in column 1, from (1, 129). (1, 256)-(2, 1) goes up likewise: rows 256 to 129
        // in column 1, and from j = 128, row 128, in column 2.
        {"full_swing.trace", draw("full swing (255 at even i, 0 at odd i)", full_swing()),
            {{1, 129, 1}, {1, 127, 0}, {2, 129, 0}, {2, 127, 1}, {2, 1, 1}, {1, 2, 0}}},
        // s[1] = 1, s[2] = 76, s[3] = 246, s[4] = 183: rows 255, 180, 10, 73. (1, 255)-(2, 180)
        // goes up 75 rows: j = 0..37 in column 1 (37/75 < 1/2), down to row 218; row 217 is
        // column 2's. (2, 180)-(3, 10) goes up 170 rows, an exact half at j = 85, which stays in
        // column 2: row 95 is column 2's, row 94 column 3's. (3, 10)-(4, 73) goes down 63 rows:
        // j = 0..31 in column 3, down to row 41; column 4 starts at row 42.
        {"random_seed_8.trace", draw("random (linear congruential, seed 8)", random(8)),
            {{1, 218, 1}, {1, 217, 0}, {2, 217, 1}, {2, 95, 1}, {3, 95, 0}, {3, 94, 1}, {2, 94, 0}, {4, 41, 0},
                {4, 42, 1}}},
    };
}

bool hand_checks_hold(const Fixture& f)
{
    bool ok = true;
    for (const auto& [x, y, black] : f.hand_checked) {
        if (f.image.is_black(x, y) != (black != 0)) {
            std::fprintf(stderr, "%s: pixel (%d, %d) should be %s\n", f.file, x, y, black ? "black" : "white");
            ok = false;
        }
    }
    return ok;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!write && !check) {
        std::fprintf(stderr, "usage: %s --write DIR | --check DIR\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (const Fixture& f : fixtures()) {
        if (!hand_checks_hold(f)) {
            status = 1;
            continue;
        }
        const std::string path = std::string(argv[2]) + "/" + f.file;
        const std::string text = trace_fixture_text(f.image);
        if (write) {
            std::ofstream(path, std::ios::binary) << text;
        } else if (file_text(path) != text) {
            std::fprintf(stderr, "%s differs from what the drawing rules give\n", path.c_str());
            status = 1;
        } else {
            TraceFixture read;
            std::string error;
            if (!read_trace_fixture(path, &read, &error) || read.black != f.image.black ||
                read.samples != f.image.samples) {
                std::fprintf(stderr, "%s does not read back: %s\n", path.c_str(), error.c_str());
                status = 1;
            }
        }
    }
    return status;
}
