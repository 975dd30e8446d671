// SPDX-License-Identifier: MIT
// The rules around the encoders that no field tool checks: how a rate is read, which format a file
// name asks for, and what an encoder refuses before it writes a byte. The files themselves are checked
// by the field's tools (check_formats_test.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "formats.h"
#include "sample_rate.h"

using namespace korvane::recording;

// Each row carries one expected number, and 0 in it means the text must be refused, so one loop
// covers both outcomes.
TEST(SampleRate, ParsesUnitsAndRefusesTheRest)
{
    // Near misses sit beside accepted forms: "4.096M" is read but "4.096m" is not, "12 k" may have
    // a blank before the unit but "5k " none after it, and "1G" is the last rate taken while
    // "1.000000001G", 1 Hz more, is refused.
    const struct {
        const char* text;
        double hz;  // 0: refused
    } cases[] = {
        // clang-format off
        {"4.096M", 4096000}, {"500k", 500000}, {"500K", 500000}, {"4096000", 4096000}, {"2.5 MHz", 2500000},
        {"1e6", 1e6},        {"48000Hz", 48000}, {"1G", 1e9},     {"0", 0},            {"-5k", 0},
        {"", 0},             {"fast", 0},        {"4.096m", 0},   {"5kHz!", 0},        {"2G", 0},
        {"12 k", 12000},     {"nan", 0},         {"1 kb", 0},
        // Decimal numbers only, within 1 Hz .. 1 GHz: no hexadecimal float, blank before, sign, inf.
        {"0x1p3", 0},        {"0x10", 0},        {" 4k", 0},      {"+5k", 0},          {"inf", 0},
        {"infinity", 0},     {"1e-300", 0},      {"1e400", 0},    {"0.5", 0},          {"1e", 0},
        {".", 0},            {"5k ", 0},         {"1", 1},        {".5k", 500},        {"4.096e6", 4096000},
        {"1e9", 1e9},        {"1.000000001G", 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        // No row expects -1, so a parse that returns true without setting hz fails the comparison
        // below.
        double hz = -1;
        std::string error;
        const bool parsed = parse_sample_rate(c.text, hz, error);
        EXPECT_EQ(parsed, c.hz > 0) << c.text << ": " << error;
        if (c.hz > 0) {
            // The comparison allows a few units in the last place, since scaling a decimal such as
            // 4.096 by its unit may round.
            EXPECT_DOUBLE_EQ(hz, c.hz) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    // A number out of range says what the range is.
    double hz = 0;
    // A fresh string, so the range text can only come from this call and not from the last refused
    // row.
    std::string error;
    EXPECT_FALSE(parse_sample_rate("1e-300", hz, error));
    EXPECT_NE(error.find("from 1 Hz to 1 GHz"), std::string::npos) << error;
}

TEST(SampleRate, MeasuredIsBytesOverSeconds)
{
    EXPECT_DOUBLE_EQ(measured_sample_rate(4096000, 1.0), 4096000);
    EXPECT_DOUBLE_EQ(measured_sample_rate(1000, 0.5), 2000);
    EXPECT_EQ(measured_sample_rate(0, 1.0), 0);
    // No elapsed time gives 0 rather than the infinity a plain division would return.
    EXPECT_EQ(measured_sample_rate(1000, 0), 0);
    // The rate is rounded, not cut off: truncation would give 4095999 here.
    EXPECT_EQ(whole_hertz(4095999.6), 4096000u);
    EXPECT_EQ(whole_hertz(0), 1u);  // headers need a rate above zero
}

TEST(Formats, FileNameExtensionChoosesTheFormat)
{
    const struct {
        const char* path;
        const char* format;
    } cases[] = {
        // clang-format off
        {"rec.sr", "sr"},      {"rec.WAV", "wav"},  {"a/b.csv", "csv"},    {"rec.bin", "raw"},
        {"rec", "raw"},        {"dir.sr/rec", "raw"}, {"dir.wav\\rec", "raw"}, {"rec.sr.part", "raw"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_STREQ(format_of_file(c.path).name, c.format) << c.path;
    // json can be found by name, yet the list of names checked below leaves it out.
    for (const char* name : {"sr", "wav", "csv", "raw", "json"}) EXPECT_NE(find_format(name), nullptr) << name;
    EXPECT_EQ(find_format("png"), nullptr);
    EXPECT_EQ(format_names(), "sr, wav, csv or raw");
}

TEST(Formats, UnknownFormatIsNamed)
{
    // The sink is never opened: an unknown name has to be refused without needing a file.
    Sink unopened;
    std::string error;
    EXPECT_EQ(make_encoder("flac", unopened, error), nullptr);
    EXPECT_NE(error.find("flac"), std::string::npos) << error;
}

#if !defined(_WIN32)
TEST(Formats, SessionsNeedNoRateUpFrontButATimeColumnDoes)
{
    const std::string path = std::filesystem::temp_directory_path() / ("korvane_rate." + std::to_string(getpid()));
    Sink sink;
    std::string error;
    ASSERT_TRUE(sink.open(path, false, error)) << error;
    RecordingInfo info;
    info.time_column = true;
    // The missing rate is refused at begin, not at finish, and the sink must stay usable, as the
    // session below writes to the same one.
    EXPECT_FALSE(make_encoder("csv", sink, error)->begin(info, error));
    EXPECT_NE(error.find("--samplerate"), std::string::npos) << error;
    info.time_column = false;
    // Drops the csv refusal, so that a failure printed below shows its own reason.
    error.clear();
    auto session = make_encoder("sr", sink, error);
    ASSERT_NE(session, nullptr) << error;
    EXPECT_TRUE(session->begin(info, error)) << error;
    // The rate first appears here, and no sample was written before it, so an empty session has to
    // finish too.
    EXPECT_TRUE(session->finish(1000, error)) << error;
    // The encoder finishes before the sink, because its last bytes still go through the sink.
    EXPECT_TRUE(sink.finish(error)) << error;
    std::filesystem::remove(path);
}
#else
TEST(Formats, SessionsAreRefusedWithTheReason)
{
    // On Windows the refusal comes from make_encoder itself, before any file is open, and not from
    // begin.
    Sink unopened;
    std::string error;
    EXPECT_EQ(make_encoder("sr", unopened, error), nullptr);
    EXPECT_NE(error.find("sigrok"), std::string::npos) << error;
}
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "recording_reader.h"

// What plot --input reads: every format back in order, whole or the first part of it.
TEST(RecordingReader, ReadsBackEveryFormat)
{
    // This is 64 blocks of 16384 and a last one of 4099. The odd total makes the WAV encoder add a
    // pad byte, which must not come back as a sample.
    const uint64_t total = 1048576 + 4099;
    std::vector<uint8_t> samples(total);
    // n * 7 alone repeats every 256 samples; the n / 1000 term shifts it, so a block lost or read
    // twice shows up as a difference.
    for (uint64_t n = 0; n < total; ++n) samples[n] = static_cast<uint8_t>(n * 7 + n / 1000);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvane_reader." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const char* format : {"raw", "wav", "csv", "sr"}) {
        const std::string path = (folder / (std::string("rec.") + format)).string();
        {
            // The scope ends the encoder and the sink before the file is read back.
            Sink sink;
            std::string error;
            ASSERT_TRUE(sink.open(path, false, error)) << error;
            RecordingInfo info;
            info.sample_rate = 4096000;
            auto out = make_encoder(format, sink, error);
            ASSERT_TRUE(out && out->begin(info, error)) << error;
            for (uint64_t n = 0; n < total; n += 16384)
                ASSERT_TRUE(out->write(&samples[n], static_cast<size_t>(std::min<uint64_t>(16384, total - n)), 16384));
            ASSERT_TRUE(out->finish(info.sample_rate, error)) << error;
            ASSERT_TRUE(sink.finish(error)) << error;
        }
        uint64_t count = 0;
        std::string error;
        ASSERT_TRUE(count_samples(path, count, error)) << format << ": " << error;
        EXPECT_EQ(count, total) << format;
        // 1000 is less than one written block, so the reader has to cut inside it.
        for (const uint64_t limit : {total, uint64_t{1000}}) {
            std::vector<uint8_t> back;
            ASSERT_TRUE(read_samples(
                path, limit, [&](const uint8_t* s, size_t n) { back.insert(back.end(), s, s + n); }, error))
                << format << ": " << error;
            EXPECT_TRUE(back == std::vector<uint8_t>(samples.begin(), samples.begin() + limit))
                << format << ", first " << limit << " samples";
        }
        // A stop check that turns true ends the reading part way, with false and the reason.
        int asked = 0;
        // False for the first two calls and true from the third on, so reading has started before
        // it is stopped.
        const StopCheck stop_soon = [&] { return ++asked > 2; };
        uint64_t read = 0;
        EXPECT_FALSE(read_samples(
            path, total, [&](const uint8_t*, size_t n) { read += n; }, error, stop_soon))
            << format;
        EXPECT_TRUE(error == "stopped" && read < total) << format << ": " << error << ", " << read << " samples";
        if (std::string(format) == "csv") {  // the one format counted by reading it through
            // The count is already past 2 here; without the reset the check would stop at its
            // first call.
            asked = 0;
            EXPECT_FALSE(count_samples(path, count, error, stop_soon));
        }
    }
    std::filesystem::remove_all(folder);
}
#endif
