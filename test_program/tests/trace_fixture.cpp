// SPDX-License-Identifier: MIT
// The waveform view's reference images (fixtures/*.trace): read from their text and written to it.
#include "trace_fixture.h"

#include <fstream>
#include <sstream>

namespace {

// It must divide the 512 samples evenly: 512 / 16 gives 32 full lines, so the last sample is
// followed by a newline and column 0 starts on its own line, as the reader expects.
constexpr int kSamplesPerLine = 16;

// "a" or "a-b": black rows a to b of one column, both included.
bool read_run(const std::string& token, int* first, int* last)
{
    std::istringstream in(token);
    char dash = 0;
    if (!(in >> *first)) return false;
    *last = *first;
    // A lone number leaves nothing for the dash, so the last row stays equal to the first; "12-"
    // fails because no number follows.
    if (in >> dash && (dash != '-' || !(in >> *last))) return false;
    // Reaching the end of the token rejects trailing characters, as in "12-15x".
    return in.eof() && 0 <= *first && *first <= *last && *last < TraceFixture::kHeight;
}

}  // namespace

// Returns false at the first problem with its reason in error; the fixture has by then been reset
// and may be partly filled. On success error is left untouched.
bool read_trace_fixture(const std::string& path, TraceFixture* fixture, std::string* error)
{
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    *fixture = TraceFixture{};
    std::string line, word;
    int width = 0, height = 0;
    // The loop stops on the first line that is neither blank nor a comment, and that line is then
    // parsed as the size.
    while (std::getline(file, line) && (line.empty() || line[0] == '#')) {
        if (line.rfind("# block: ", 0) == 0) fixture->block = line.substr(9);
    }
    if (!(std::istringstream(line) >> word >> width >> height) || word != "size" || width != TraceFixture::kWidth ||
        height != TraceFixture::kHeight) {
        *error = path + ": expected \"size 512 257\", got \"" + line + "\"";
        return false;
    }
    file >> word;
    if (word != "samples") {
        *error = path + ": expected \"samples\"";
        return false;
    }
    for (uint8_t& sample : fixture->samples) {
        // Read as an int, since extracting into a uint8_t would take one character instead of a
        // number.
        int value = -1;
        if (!(file >> value) || value < 0 || value > 255) {
            *error = path + ": expected 512 samples from 0 to 255";
            return false;
        }
        sample = static_cast<uint8_t>(value);
    }
    // Without this, the read for column 0 would get the empty rest of that line and fail.
    std::getline(file, line);  // the end of the last samples line
    for (int x = 0; x < TraceFixture::kWidth; ++x) {
        int column = -1;
        char colon = 0;
        std::getline(file, line);
        std::istringstream in(line);
        if (!(in >> column >> colon) || column != x || colon != ':') {
            *error = path + ": expected column " + std::to_string(x) + ", got \"" + line + "\"";
            return false;
        }
        // A column without runs, such as "7:", is valid and stays white.
        while (in >> word) {
            int first = 0, last = 0;
            if (!read_run(word, &first, &last)) {
                *error = path + ": bad run \"" + word + "\" in column " + std::to_string(x);
                return false;
            }
            for (int y = first; y <= last; ++y) fixture->set_black(x, y);
        }
    }
    if (file >> word) {
        *error = path + ": text after column 511";
        return false;
    }
    return true;
}

// Keep the layout in step with read_trace_fixture, including the "# block: " prefix it matches; a
// line break inside the block text would end the comment early.
std::string trace_fixture_text(const TraceFixture& fixture)
{
    std::ostringstream out;
    out << "# Waveform view reference image: the block, then the black rows of each column\n"
           "# (runs \"first-last\" or single rows); every other pixel of the 512 x 257 area is white.\n"
           "# Generated from the drawing rules by make_trace_fixtures; see README.md.\n"
        << "# block: " << fixture.block << "\n"
        << "size " << TraceFixture::kWidth << ' ' << TraceFixture::kHeight << "\nsamples\n";
    for (int i = 0; i < TraceFixture::kWidth; ++i)
        out << int(fixture.samples[i]) << ((i + 1) % kSamplesPerLine == 0 ? '\n' : ' ');
    for (int x = 0; x < TraceFixture::kWidth; ++x) {
        out << x << ':';
        // Joins neighbouring black rows: rows 3, 4, 5 and 9 of column 7 become "7: 3-5 9".
        for (int y = 0; y < TraceFixture::kHeight; ++y) {
            if (!fixture.is_black(x, y)) continue;
            int last = y;
            while (last + 1 < TraceFixture::kHeight && fixture.is_black(x, last + 1)) ++last;
            out << ' ' << y;
            if (last > y) out << '-' << last;
            y = last;
        }
        out << '\n';
    }
    return out.str();
}
