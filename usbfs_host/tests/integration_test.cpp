// SPDX-License-Identifier: MIT
// The unmodified card library on Debian's libusb 0.1, against simulated cards
// served through usbfs by korvane_usbfs_host. CTest runs this binary inside
// the host; the host tells it through the environment how many cards and
// other devices it put on the bus.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "usbfs_host.h"

namespace {

using korvane::usbfs_host::control_request;

int env_count(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : -1;
}

void control(const std::string& request)
{
    ASSERT_EQ(control_request(request).substr(0, 2), "ok") << request << ": " << control_request(request);
}

// Bytes card `slot` has streamed on endpoint 0x83 so far.
uint64_t stream_position(int slot)
{
    const std::string reply = control_request("position " + std::to_string(slot));
    EXPECT_EQ(reply.substr(0, 3), "ok ") << reply;
    return reply.size() > 3 ? std::stoull(reply.substr(3)) : 0;
}

// Checks that `data` is the counter stream from stream byte `position` on.
::testing::AssertionResult is_counter_stream(const uint8_t* data, size_t length, uint64_t position)
{
    for (size_t i = 0; i < length; ++i) {
        if (data[i] != static_cast<uint8_t>(position + i)) {
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(data[i]) << ", expected "
                                                 << int(static_cast<uint8_t>(position + i));
        }
    }
    return ::testing::AssertionSuccess();
}

class UnderHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(korvane::usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
        cards_ = env_count(korvane::usbfs_host::kCardsEnv);
    }
    void TearDown() override { mivra_close(); }
    int cards_ = 0;
};

// --- discovery: run with 0, 1 and 3 cards, with and without another device.

using Discovery = UnderHost;

TEST_F(Discovery, FindsEveryCardOnceAndNothingElse)
{
    ASSERT_EQ(mivra_init(), static_cast<uint32_t>(cards_));
    // A second scan finds the same cards.
    ASSERT_EQ(mivra_init(), static_cast<uint32_t>(cards_));

    // Each table index opens a different card: a read through index i moves
    // exactly one card's stream.
    std::vector<uint64_t> before(cards_);
    for (int slot = 0; slot < cards_; ++slot) before[slot] = stream_position(slot);
    std::vector<int> reads_per_slot(cards_, 0);
    uint8_t block[512];
    for (int index = 0; index < cards_; ++index) {
        ASSERT_EQ(mivra_open(index), 0u) << "index " << index;
        ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0) << "index " << index;
        EXPECT_EQ(mivra_close(), 0);
        for (int slot = 0; slot < cards_; ++slot) {
            const uint64_t now = stream_position(slot);
            if (now != before[slot]) {
                EXPECT_EQ(now - before[slot], sizeof block);
                ++reads_per_slot[slot];
                before[slot] = now;
            }
        }
    }
    for (int slot = 0; slot < cards_; ++slot) EXPECT_EQ(reads_per_slot[slot], 1) << "card in slot " << slot;

    EXPECT_EQ(mivra_open(static_cast<uint32_t>(cards_)), 1u) << "an index past the table opens nothing";
}

// --- one card, open; run with the counter pattern.

class OneCard : public UnderHost {
protected:
    void SetUp() override
    {
        UnderHost::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(cards_, 1) << "card index 0 must be slot 0";
        ASSERT_GE(mivra_init(), 1u);
        ASSERT_EQ(mivra_open(0), 0u);
    }
};

TEST_F(OneCard, AnswersVersionAndMode)
{
    EXPECT_EQ(mivra_get_version(), 0x0105);
    EXPECT_EQ(mivra_get_mode(), 7);
    EXPECT_EQ(mivra_set_mode(3), 0);
    EXPECT_EQ(mivra_close(), 0);
}

class ChannelTwo : public OneCard, public ::testing::WithParamInterface<size_t> {};

TEST_P(ChannelTwo, EchoesTheMessageWritten)
{
    const size_t payload = GetParam();
    std::vector<uint8_t> frame(payload + 1);
    frame[0] = static_cast<uint8_t>(payload);
    for (size_t i = 1; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA0 + i * 7);

    ASSERT_EQ(mivra_write_channel(static_cast<uint32_t>(frame.size()), frame.data()), 0);
    uint8_t reply[300];
    std::memset(reply, 0xEE, sizeof reply);
    ASSERT_EQ(mivra_read_channel(sizeof reply, reply), 0);
    const size_t echoed = std::min<size_t>(frame.size(), 255);
    EXPECT_EQ(0, std::memcmp(reply, frame.data(), echoed));
    EXPECT_EQ(reply[echoed], 0xEE) << "nothing past the echo is written";
}

// An empty message, a typical one, and the longest that fits one read.
INSTANTIATE_TEST_SUITE_P(MessageLengths, ChannelTwo, ::testing::Values(0u, 5u, 254u));

class ChannelThree : public OneCard, public ::testing::WithParamInterface<size_t> {};

TEST_P(ChannelThree, DeliversTheCardsBytesBlockAfterBlock)
{
    const size_t length = GetParam();
    constexpr int kBlocks = 6;
    std::vector<uint8_t> block(length);
    const uint64_t start = stream_position(0);
    for (int b = 0; b < kBlocks; ++b) {
        ASSERT_EQ(mivra_read_channel3(static_cast<uint32_t>(length), block.data()), 0) << "block " << b;
        ASSERT_TRUE(is_counter_stream(block.data(), length, start + b * length)) << "block " << b;
    }
    // Nothing was read and dropped on the way.
    EXPECT_EQ(stream_position(0), start + kBlocks * length);
}

// One packet, a length that is no multiple of the packet (or of 256, so a
// lost block would show), libusb 0.1's largest URB, and a read it splits
// into several URBs.
INSTANTIATE_TEST_SUITE_P(BlockLengths, ChannelThree, ::testing::Values(512u, 1000u, 16384u, 40000u));

struct ShortCase {
    const char* name;
    std::string request;  // armed on slot 0, endpoint 0x83
    size_t bytes_arriving;
};

class ShortReads : public OneCard, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortReads, SucceedAndKeepTheRestOfTheBuffer)
{
    const ShortCase& c = GetParam();
    control(c.request);
    uint8_t block[512];
    std::memset(block, 0xEE, sizeof block);
    const uint64_t start = stream_position(0);

    ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
    EXPECT_TRUE(is_counter_stream(block, c.bytes_arriving, start));
    for (size_t i = c.bytes_arriving; i < sizeof block; ++i) ASSERT_EQ(block[i], 0xEE) << "byte " << i;

    // The stream goes on where the short transfer stopped.
    ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
    EXPECT_TRUE(is_counter_stream(block, sizeof block, start + c.bytes_arriving));
}

INSTANTIATE_TEST_SUITE_P(Faults, ShortReads,
    ::testing::Values(ShortCase{"Short", "short 0 83 100", 100}, ShortCase{"Stall", "stall 0 83", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneCard, TimedOutReadFailsAfterTheTimeoutAndTheNextReadWorks)
{
    control("timeout 0 83");
    uint8_t block[512];
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(mivra_read_channel3(sizeof block, block), 1);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    // libusb 0.1 gives up after the library's 1000 ms; the upper bound only
    // catches a wait that never ends.
    EXPECT_GE(waited.count(), 950);
    EXPECT_LT(waited.count(), 5000);

    // The discarded URB was reaped: the next read gets fresh bytes, not a
    // stale completion.
    const uint64_t start = stream_position(0);
    ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
    EXPECT_TRUE(is_counter_stream(block, sizeof block, start));
}

TEST_F(OneCard, RefusedConfigurationFailsTheOpen)
{
    ASSERT_EQ(mivra_close(), 0);
    control("config 0 on");
    EXPECT_EQ(mivra_open(0), 1u);
    mivra_close();
    control("config 0 off");
    EXPECT_EQ(mivra_open(0), 0u);
}

TEST_F(OneCard, UnplugBetweenReadsFailsAndInitFindsTheCardAgain)
{
    uint8_t block[512];
    ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
    control("unplug 0");
    EXPECT_EQ(mivra_read_channel3(sizeof block, block), 1);
    EXPECT_EQ(mivra_read_channel3(sizeof block, block), 1) << "still gone";
    EXPECT_EQ(mivra_init(), static_cast<uint32_t>(cards_ - 1));

    control("replug 0");
    ASSERT_EQ(mivra_init(), static_cast<uint32_t>(cards_));
    ASSERT_EQ(mivra_open(0), 0u);
    // A replugged card starts from power-on: its stream begins at byte 0.
    ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
    EXPECT_TRUE(is_counter_stream(block, sizeof block, 0));
}

// --- a lone card: run with --cards 1 and nothing else on the bus, so an
// unplug empties bus 001.

using LoneCard = UnderHost;

// The card's device number from a "replug" reply ("ok DEVNUM").
int replug(int slot)
{
    const std::string reply = control_request("replug " + std::to_string(slot));
    EXPECT_EQ(reply.substr(0, 3), "ok ") << reply;
    return reply.size() > 3 ? std::atoi(reply.c_str() + 3) : -1;
}

TEST_F(LoneCard, UnplugAndReplugTwiceFindsAndOpensTheCardEachTime)
{
    ASSERT_EQ(cards_, 1);
    uint8_t block[512];
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        control("unplug 0");
        EXPECT_EQ(mivra_init(), 0u) << "the bus is empty";
        ASSERT_GT(replug(0), 0);
        ASSERT_EQ(mivra_init(), 1u);
        ASSERT_EQ(mivra_open(0), 0u);
        ASSERT_EQ(mivra_read_channel3(sizeof block, block), 0);
        EXPECT_EQ(mivra_close(), 0);
    }
}

// A replug that fails half-way (here: a folder stands where every possible
// node would go) leaves nothing behind, so the next replug works.
TEST_F(LoneCard, FailedReplugLeavesNothingBehindAndTheNextOneWorks)
{
    ASSERT_EQ(cards_, 1);
    const char* root = std::getenv("UMOCKDEV_DIR");
    ASSERT_NE(root, nullptr);
    const std::string bus = std::string(root) + "/dev/bus/usb/001/";
    control("unplug 0");
    std::vector<std::string> obstacles;
    for (int devnum = 2; devnum <= 127; ++devnum) {
        char name[4];
        std::snprintf(name, sizeof name, "%03d", devnum);
        obstacles.push_back(bus + name);
        ASSERT_EQ(mkdir(obstacles.back().c_str(), 0755), 0) << obstacles.back();
    }
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(control_request("replug 0").substr(0, 6), "error ") << "attempt " << attempt;
    for (const std::string& obstacle : obstacles) rmdir(obstacle.c_str());
    struct stat status {};
    EXPECT_NE(stat((std::string(root) + "/sys/devices/1-1").c_str(), &status), 0) << "no sysfs entry is left";
    EXPECT_EQ(mivra_init(), 0u) << "no node is left";

    ASSERT_GT(replug(0), 0);
    ASSERT_EQ(mivra_init(), 1u);
    ASSERT_EQ(mivra_open(0), 0u);
    uint8_t block[512];
    EXPECT_EQ(mivra_read_channel3(sizeof block, block), 0);
}

// --- a full bus: 100 other devices and 26 cards hold every number from 2 to
// 127, the last two cards 126 and 127. A replugged card gets the one number
// that is free, also when the search reaches it last: from 127, round to 2
// and on up to 126.

using FullBus = UnderHost;

TEST_F(FullBus, ReplugFindsTheOneFreeNumberEvenAsTheLastOneTried)
{
    ASSERT_EQ(cards_, 26);
    ASSERT_EQ(env_count(korvane::usbfs_host::kOtherDevicesEnv), 100);
    for (const char* search : {"from 2", "from 127, round to 2"}) {
        SCOPED_TRACE(search);
        control("unplug 24");
        EXPECT_EQ(replug(24), 126);
        control("position 24");
    }
}

// The host's open files and resident memory, read from /proc; the host is
// this process's parent.
int host_open_files()
{
    const std::string path = "/proc/" + std::to_string(getppid()) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// The count once umockdev has seen the last handle close: the host drops a
// client's connection a little after the client closed it.
int host_open_files_settled()
{
    int count = host_open_files();
    for (int same = 0, tries = 0; same < 5 && tries < 250; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = host_open_files();
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

long host_resident_kib()
{
    std::ifstream status("/proc/" + std::to_string(getppid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Many unplug/replug cycles, each with a scan and an open as the program
// would make them: device numbers stay within 1 .. 127 and are reused, and
// the host keeps its files and memory. A first round of cycles lets the
// allocator and umockdev reach their working size; the bound on the growth
// after it is far below what a leak of even one kilobyte per cycle would
// add, and far above the allocator's noise.
TEST_F(LoneCard, ManyReplugsKeepDeviceNumbersFilesAndMemory)
{
    ASSERT_EQ(cards_, 1);
    std::set<int> devnums;
    auto cycle = [&devnums] {
        control("unplug 0");
        devnums.insert(replug(0));
        EXPECT_EQ(mivra_init(), 1u);
        EXPECT_EQ(mivra_open(0), 0u);
        mivra_close();
    };
    for (int i = 0; i < 150; ++i) cycle();
    const int files_before = host_open_files_settled();
    const long memory_before = host_resident_kib();
    ASSERT_GT(files_before, 0);
    ASSERT_GT(memory_before, 0);

    constexpr int kCycles = 500;
    for (int i = 0; i < kCycles; ++i) cycle();
    const int files_after = host_open_files_settled();
    const long memory_after = host_resident_kib();
    std::printf("after %d more cycles: %d -> %d open files, %ld -> %ld kB resident\n", kCycles, files_before,
        files_after, memory_before, memory_after);
    EXPECT_EQ(files_after, files_before);
    EXPECT_LT(memory_after - memory_before, 256) << "kB grown in " << kCycles << " cycles";
    EXPECT_GE(*devnums.begin(), 1);
    EXPECT_LE(*devnums.rbegin(), 127);
    EXPECT_LE(devnums.size(), 126u) << "numbers 2 .. 127 are reused";

    ASSERT_EQ(mivra_init(), 1u);
    ASSERT_EQ(mivra_open(0), 0u);
    uint8_t block[512];
    EXPECT_EQ(mivra_read_channel3(sizeof block, block), 0);
}

}  // namespace
