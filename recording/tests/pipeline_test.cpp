// SPDX-License-Identifier: MIT
// The pipeline around the encoders: the queue in front of a slow file, a session's room on the disk,
// and korvane(1)'s lists against the table of formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats.h"

using namespace korvane::recording;

#include <atomic>
#include <thread>

namespace {

// An encoder whose writes wait at a gate, and which refuses the block after `take` bytes: what a slow
// or full disk looks like from the queue in front of it.
class GatedEncoder final : public Encoder {
public:
    explicit GatedEncoder(uint64_t take = UINT64_MAX) : take_(take) {}
    bool begin(const RecordingInfo&, std::string&) override { return true; }
    bool write(const uint8_t*, size_t got, size_t) override
    {
        while (!open.load()) std::this_thread::yield();
        if (samples_ + got > take_) {
            error_ = "refused by the disk";
            return false;
        }
        samples_ += got;
        return true;
    }
    bool finish(double, std::string&) override { return true; }
    static std::atomic<bool> open;

private:
    const uint64_t take_;
};
std::atomic<bool> GatedEncoder::open{true};

}  // namespace

// The queue in front of a slow file holds at most its size: a write past it waits, and each wait is
// counted as the recording falling behind the card.
TEST(BackgroundEncoder, QueueIsBoundedAndWaitsAreCounted)
{
    GatedEncoder::open = false;
    auto queued = in_background(std::make_unique<GatedEncoder>(), 4096);
    std::string error;
    ASSERT_TRUE(queued->begin(RecordingInfo{}, error));
    const uint8_t block[1024] = {};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int k = 0; k < 16; ++k) queued->write(block, sizeof block, sizeof block);
        written = true;
    });
    // Without a bound all 16 KiB would go in at once; with one the writer waits at the gate's queue.
    while (!written.load() && queued->fell_behind() == 0) std::this_thread::yield();
    const bool waited = !written.load();
    GatedEncoder::open = true;
    writer.join();
    EXPECT_TRUE(waited) << "16 KiB went into a queue of 4 KiB";
    EXPECT_GE(queued->fell_behind(), 1u);
    EXPECT_TRUE(queued->finish(1, error)) << error;
    EXPECT_EQ(queued->samples(), 16u * 1024);
}

// A refusal only the encoder's thread sees (the last block, after write returned) is reported at
// finish: the samples count what the file holds, and the reason is there.
TEST(BackgroundEncoder, RefusalSeenOnlyByTheThreadIsReportedAtFinish)
{
    GatedEncoder::open = true;
    auto queued = in_background(std::make_unique<GatedEncoder>(1000), 1 << 20);
    std::string error;
    ASSERT_TRUE(queued->begin(RecordingInfo{}, error));
    const uint8_t block[600] = {};
    EXPECT_TRUE(queued->write(block, sizeof block, sizeof block));
    EXPECT_TRUE(queued->write(block, sizeof block, sizeof block));  // queued: the refusal comes later
    queued->finish(1, error);
    EXPECT_EQ(queued->error(), "refused by the disk");
    EXPECT_EQ(queued->samples(), 600u);
}

#if !defined(_WIN32)
#include <sys/stat.h>

// A session reserves room ahead on the disk for its end; once it has ended, the file takes no more
// blocks of the disk than its size.
TEST(Formats, SessionGivesBackTheRoomItReserved)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("korvane_reserve." + std::to_string(getpid()) + ".sr")).string();
    Sink out;
    std::string error;
    ASSERT_TRUE(out.open(path, false, error)) << error;
    auto session = make_encoder("sr", out, error);
    RecordingInfo info;
    ASSERT_TRUE(session && session->begin(info, error)) << error;
    std::vector<uint8_t> block(16384);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(session->write(block.data(), block.size(), block.size()));
    struct stat during;
    ASSERT_EQ(stat(out.temporary().c_str(), &during), 0);
    ASSERT_TRUE(session->finish(4096000, error)) << error;
    ASSERT_TRUE(out.finish(error)) << error;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    std::filesystem::remove(path);
    if (static_cast<uint64_t>(during.st_blocks) * 512 < 1024 * 1024)
        GTEST_SKIP() << "this file system allocates no room ahead (fallocate)";
    EXPECT_LE(static_cast<uint64_t>(after.st_blocks) * 512, static_cast<uint64_t>(after.st_size) + 64 * 1024)
        << after.st_size << " bytes in " << after.st_blocks << " blocks";
}
#endif

#if !defined(_WIN32)
#include <fstream>
#include <iterator>

// korvane(1) lists the formats of the table: in each synopsis's --format and as an entry each of
// RECORDING FORMATS.
TEST(Formats, ManPageListsTheTable)
{
    std::ifstream in(KORVANE_MAN_PAGE);
    ASSERT_TRUE(in) << KORVANE_MAN_PAGE;
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string listed = format_names("|", "|");
    const std::string option = "\\fB\\-\\-format\\fR ";
    int synopses = 0;
    for (size_t at = page.find(option); at != std::string::npos; at = page.find(option, at + 1)) {
        const size_t from = at + option.size();
        EXPECT_EQ(page.substr(from, page.find_first_of("] ", from) - from), listed);
        ++synopses;
    }
    EXPECT_EQ(synopses, 2);  // read and stream
    const size_t section = page.find(".SH RECORDING FORMATS");
    ASSERT_NE(section, std::string::npos);
    const std::string formats = page.substr(section, page.find(".SH ", section + 1) - section);
    size_t count = 0;
    const Format* table = korvane::recording::formats(count);
    for (size_t i = 0; i < count; ++i) {
        if (table[i].file_format) {
            EXPECT_NE(formats.find(std::string(".TP\n.B ") + table[i].name + "\n"), std::string::npos) << table[i].name;
        }
    }
}
#endif
