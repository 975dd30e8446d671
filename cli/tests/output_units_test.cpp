// SPDX-License-Identifier: MIT
// The tool's output side on its own: number parsing, JSON text and the file sink's names and patching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "file_system.h"
#include "json_writer.h"
#include "numbers.h"
#include "recorder.h"
#include "sink.h"
#include "utf8_files.h"

namespace korvane::cli {
using recording::Recorder;
using recording::Sink;
namespace file_system = recording::file_system;
namespace {

namespace fs = std::filesystem;

struct WholeCase {
    const char* text;
    bool accepted;
    uint64_t value;
};

TEST(CliNumbers, WholeNumbersAreDecimalOnly)
{
    const WholeCase cases[] = {
        // clang-format off
        {"10", true, 10},    {"010", true, 10}, {"08", true, 8},    {"0x10", false, 0}, {"1e3", false, 0},
        {"1.5", false, 0},   {"-1", false, 0},  {"+5", false, 0},   {" 5", false, 0},   {"5 ", false, 0},
        {"", false, 0},      {"0", false, 0},   {"1000", true, 1000}, {"1001", false, 0},
        // clang-format on
        {"99999999999999999999", false, 0},
    };
    for (const WholeCase& c : cases) {
        uint64_t value = 0;
        std::string why;
        EXPECT_EQ(parse_whole(c.text, 1, 1000, value, why), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_NE(why.find(c.text), std::string::npos) << c.text << ": " << why;
        }
    }
}

struct SecondsCase {
    const char* text;
    bool accepted;
    double value;
};

TEST(CliNumbers, DurationsTakeUnitsAndAreFinite)
{
    const SecondsCase cases[] = {
        // clang-format off
        {"2", true, 2},       {"0.25", true, 0.25}, {"100ms", true, 0.1}, {"2s", true, 2},   {"5m", true, 300},
        {"1h", true, 3600},   {"010", true, 10},    {"nan", false, 0},    {"inf", false, 0}, {"-1", false, 0},
        {"1e3", false, 0},    {"5x", false, 0},     {"ms", false, 0},     {".", false, 0},   {"0", false, 0},
        {"0.5ms", false, 0},  {"169h", false, 0},   {"1e400", false, 0},
        // clang-format on
    };
    for (const SecondsCase& c : cases) {
        double value = -1;
        std::string why;
        EXPECT_EQ(parse_seconds(c.text, 0.001, 7 * 24 * 3600.0, value, why), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(CliNumbers, BytesAreDecimalOrHex)
{
    // A leading zero stays decimal here too: "016" is 16, not 14. Both notations stop at 255, with
    // "256" and "0x100" the first values past it, and a bare "0x" has no digits to read.
    const struct {
        const char* text;
        bool accepted;
        unsigned value;
    } cases[] = {{"0x10", true, 16}, {"0xff", true, 255}, {"255", true, 255}, {"016", true, 16}, {"256", false, 0},
        {"0x100", false, 0}, {"0xg1", false, 0}, {"0x", false, 0}};
    for (const auto& c : cases) {
        uint8_t value = 0;
        std::string why;
        EXPECT_EQ(parse_byte(c.text, value, why), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(CliJson, StringsAreValidUtf8AndFileNamesLoseNothing)
{
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c\n", "\"a\\\"b\\\\c\\u000a\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // UTF-8 kept as it is
        {"\xff.bin", "\"\\ufffd.bin\""},                 // a byte that starts nothing
        {"\xc3", "\"\\ufffd\""},                         // a sequence cut short
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // an overlong form
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // a surrogate
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonObject::quote(c.text), c.quoted) << c.text;

    JsonObject object;
    object.add_file_name("file", "ok.bin").add("n", 1);
    EXPECT_EQ(object.str(), "{\"file\":\"ok.bin\",\"file_bytes\":null,\"n\":1}");
    JsonObject odd;
    odd.add_file_name("file", "\xff"
                              "a");
    EXPECT_EQ(odd.str(), "{\"file\":\"\\ufffda\",\"file_bytes\":\"ff61\"}");
}

// Each test gets a folder of its own, empty at the start, so `names()` lists just what the code
// under test put there.
class CliSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("korvane-sink-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before `TearDown` may have left, which would upset the file
        // counts. A missing folder is no error here.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // Reads in binary so that no newline translation hides a difference. A file that cannot be
    // opened reads as an empty string.
    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Directory order is unspecified, so compare the result whole only when at most one file is
    // expected.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
        return found;
    }
    fs::path folder_;
};

// The temporary name fits wherever the name asked fits, its leading dot kept: the longest name a
// folder takes works, and a longer one is refused at the start instead of failing at the rename.
TEST_F(CliSinkTest, LongestNameFitsItsTemporaryName)
{
    for (const size_t length : {1, 200, 244, 245, 254, 255, 256}) {
        const fs::path target = folder_ / std::string(length, 'n');
        Sink sink;
        std::string error;
        ASSERT_EQ(sink.open(target.string(), false, error), length <= 255) << length << ": " << error;
        if (length > 255) {
            EXPECT_EQ(sink.error(), ENAMETOOLONG);
            EXPECT_TRUE(names().empty());
            continue;
        }
        // While it records: a hidden temporary file beside its lock, both within the folder's limit.
        EXPECT_EQ(names().size(), 2u);
        for (const std::string& name : names()) {
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(name[0], '.') << name;
        }
        EXPECT_EQ(fs::path(sink.temporary()).filename().string().rfind(".n", 0), 0u) << sink.temporary();
        ASSERT_EQ(sink.write("abc", 3), 3u);
        ASSERT_TRUE(sink.finish(error)) << error;
        EXPECT_EQ(contents(target), "abc");
        EXPECT_EQ(names(), std::vector<std::string>{target.filename().string()});
        fs::remove(target);
    }
}

// A rename that fails keeps the recording in its temporary file and says where it is; a second
// recording to a name another one writes is refused at its start, naming the other process.
TEST_F(CliSinkTest, FailedRenameKeepsTheRecordingAndOneWriterAName)
{
    const fs::path target = folder_ / "rec.bin";
    Sink first;
    std::string error;
    ASSERT_TRUE(first.open(target.string(), false, error)) << error;
    Sink second;
    ASSERT_FALSE(second.open(target.string(), false, error));
    EXPECT_EQ(second.error(), EBUSY);
#if !defined(_WIN32)  // Windows locks by an exclusive open, which tells no process number
    EXPECT_NE(error.find("process " + std::to_string(file_system::process_id())), std::string::npos) << error;
#endif
    ASSERT_EQ(first.write("samples", 7), 7u);
    const std::string temporary = first.temporary();
    fs::create_directories(target / "in the way");  // a folder the rename cannot replace
    ASSERT_FALSE(first.finish(error));
    EXPECT_NE(error.find("the recording is in " + temporary), std::string::npos) << error;
    EXPECT_EQ(contents(temporary), "samples");
    fs::remove_all(target);
    fs::remove(temporary);
    Sink third;  // the lock went with the first
    ASSERT_TRUE(third.open(target.string(), false, error)) << error;
    EXPECT_TRUE(third.finish(error)) << error;
}

// A header rewritten at the end lands at its offset, the data after it untouched, across the buffer.
TEST_F(CliSinkTest, PatchRewritesBytesAlreadyWritten)
{
    const fs::path target = folder_ / "patched.bin";
    Sink sink;
    std::string error;
    ASSERT_TRUE(sink.open(target.string(), false, error)) << error;
    ASSERT_TRUE(sink.seekable());
    const std::string body(3 << 20, 'x');
    ASSERT_EQ(sink.write("HEAD", 4), 4u);
    ASSERT_EQ(sink.write(body.data(), body.size()), body.size());
    ASSERT_EQ(sink.write("tail", 4), 4u);
    ASSERT_TRUE(sink.patch(1, "EA", 2));
    ASSERT_EQ(sink.write("!", 1), 1u);
    EXPECT_EQ(sink.written(), 4 + body.size() + 5);
    ASSERT_TRUE(sink.finish(error)) << error;
    EXPECT_EQ(contents(target), "HEAD" + body + "tail!");
}

// A sink left unfinished (a command that ended early) removes only a temporary file with nothing in
// it, and keeps one with bytes under the name asked; a CSV short block is marked after its samples.
TEST_F(CliSinkTest, AbandonedLeavesNothingAndCsvMarksShortBlocks)
{
    {
        Sink sink;
        std::string error;
        ASSERT_TRUE(sink.open((folder_ / "gone.bin").string(), false, error)) << error;
    }
    EXPECT_TRUE(names().empty());
    {
        Sink sink;
        std::string error;
        ASSERT_TRUE(sink.open((folder_ / "kept.bin").string(), false, error)) << error;
        sink.write("x", 1);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"kept.bin"});
    fs::remove(folder_ / "kept.bin");

    Recorder file;
    std::string error;
    ASSERT_TRUE(file.open((folder_ / "s.csv").string(), "csv", false, error)) << error;
    recording::RecordingInfo info;
    info.sample_rate = 1000;
    ASSERT_TRUE(file.begin(info, error)) << error;
    const uint8_t block[3] = {7, 200, 9};
    file.write(block, 3, 3);
    file.write(block, 2, 3);
    ASSERT_TRUE(file.finish(error)) << error;
    EXPECT_EQ(file.bytes(), 5u);
    const std::string csv = contents(folder_ / "s.csv");
    EXPECT_EQ(csv.substr(csv.find("block,")),
        "block,sample,value\n0,0,7\n0,1,200\n0,2,9\n1,0,7\n1,1,200\n# block 1 short: 2 of 3 bytes\n");
}

// Names outside ASCII (Chinese, and é, which the ANSI code page has in another encoding) are the same
// name at every call: the sink's temporary file is renamed onto them, over an older file, and the
// folder lists exactly them.
TEST_F(CliSinkTest, NonAsciiNamesKeepTheirNameThroughEveryCall)
{
    const std::string folder = recording::utf8_files::name_of(folder_);
    for (const std::string name : {"数据 一.bin", "café.bin", "输出-Ωmega.csv"}) {
        const std::string target = folder + "/" + name;
        for (const std::string text : {"old", "newer"}) {
            Sink sink;
            std::string error;
            ASSERT_TRUE(sink.open(target, false, error)) << name << ": " << error;
            ASSERT_TRUE(sink.write(text.data(), text.size()));
            ASSERT_TRUE(sink.finish(error)) << name << ": " << error;
        }
        std::vector<std::string> listed;
        ASSERT_EQ(recording::utf8_files::list_folder(folder, listed), 0) << name;
        EXPECT_EQ(listed, std::vector<std::string>{name});
        struct stat file;
        ASSERT_EQ(recording::utf8_files::stat_file(target, file), 0) << name;
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_size, 5);
        EXPECT_EQ(contents(recording::utf8_files::path_of(target)), "newer") << name;

        const std::string moved = folder + "/移动 " + name;
        const int fd = recording::utf8_files::open_file(moved, O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0) << name;
        EXPECT_TRUE(file_system::sync_file(fd));
        ::close(fd);
        EXPECT_EQ(recording::utf8_files::rename_file(moved, target), 0) << name;  // over the file there
        EXPECT_EQ(recording::utf8_files::stat_file(target, file), 0);
        EXPECT_EQ(file.st_size, 0);
        EXPECT_EQ(recording::utf8_files::remove_file(target), 0) << name;
        errno = 0;
        EXPECT_EQ(recording::utf8_files::stat_file(target, file), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(recording::utf8_files::rename_file(moved, target), -1);
        EXPECT_EQ(errno, ENOENT);
        listed.clear();
        EXPECT_EQ(recording::utf8_files::list_folder(folder, listed), 0);
        EXPECT_TRUE(listed.empty()) << listed.front();
    }
}

}  // namespace
}  // namespace korvane::cli
