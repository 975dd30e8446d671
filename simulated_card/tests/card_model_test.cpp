// SPDX-License-Identifier: MIT
// The card model on its own: firmware replies, messages, endpoints, the counter and sine streams,
// and the pacing's lower bounds.
#include "card_model.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using korvane::simulated_card::CardModel;
using korvane::simulated_card::SignalKind;

struct ControlCase {
    const char* name;
    uint8_t request;
    uint16_t length;
    int expected_result;
    std::vector<uint8_t> expected_bytes;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// Firmware 0x1234 / mode 0x5A: distinct bytes expose a swapped or shifted reply.
class FirmwareReplies : public ::testing::TestWithParam<ControlCase> {};

TEST_P(FirmwareReplies, AnswerAtMostTheLengthAsked)
{
    CardModel card;
    card.set_firmware({0x1234, 0x5A});
    const ControlCase& c = GetParam();
    std::vector<uint8_t> buffer(8, 0xEE);
    EXPECT_EQ(card.control_in(c.request, 0, 0, buffer.data(), c.length), c.expected_result);
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint8_t expected = i < c.expected_bytes.size() ? c.expected_bytes[i] : 0xEE;
        EXPECT_EQ(buffer[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(CardModel, FirmwareReplies,
    ::testing::Values(ControlCase{"Version", 0x0C, 3, 3, {0x00, 0x34, 0x12}},
        ControlCase{"VersionAskedMore", 0x0C, 8, 3, {0x00, 0x34, 0x12}},
        ControlCase{"VersionAskedOne", 0x0C, 1, 1, {0x00}}, ControlCase{"Mode", 0x32, 2, 2, {0x00, 0x5A}},
        ControlCase{"ModeAskedMore", 0x32, 8, 2, {0x00, 0x5A}}, ControlCase{"ModeAskedNothing", 0x32, 0, 0, {}},
        ControlCase{"SetModeIsNotAnInRequest", 0x3D, 8, -EPIPE, {}}, ControlCase{"Unknown", 0x33, 8, -EPIPE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardModel, SetModeRecordsValueAndIndexAndOtherOutRequestsStall)
{
    CardModel card;
    EXPECT_EQ(card.control_out(0x3D, 0xBEEF, 0x0102, nullptr, 0), 0);
    EXPECT_EQ(card.last_set_mode_value(), 0xBEEF);
    EXPECT_EQ(card.last_set_mode_index(), 0x0102);
    EXPECT_EQ(card.control_out(0x0C, 0x1111, 0, nullptr, 0), -EPIPE);
    EXPECT_EQ(card.control_out(0x77, 0x2222, 0, nullptr, 0), -EPIPE);
    EXPECT_EQ(card.last_set_mode_value(), 0xBEEF);
}

TEST(CardModel, EchoesTheLastMessageOnceTruncatedToTheLengthAsked)
{
    CardModel card;
    uint8_t reply[300] = {};
    EXPECT_EQ(card.bulk_in(0x82, reply, sizeof reply), -ETIMEDOUT) << "nothing written yet";

    const uint8_t first[] = {3, 'a', 'b', 'c'};
    const uint8_t second[] = {4, 'w', 'x', 'y', 'z'};
    ASSERT_EQ(card.bulk_out(0x02, first, sizeof first), 4);
    ASSERT_EQ(card.bulk_out(0x02, second, sizeof second), 5);
    ASSERT_EQ(card.bulk_in(0x82, reply, 255), 5);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), std::vector<uint8_t>(second, second + 5));
    EXPECT_EQ(card.bulk_in(0x82, reply, 255), -ETIMEDOUT) << "a message is answered once";

    ASSERT_EQ(card.bulk_out(0x02, first, sizeof first), 4);
    uint8_t small[8] = {};
    ASSERT_EQ(card.bulk_in(0x82, small, 2), 2);
    EXPECT_EQ(small[0], 3);
    EXPECT_EQ(small[1], 'a');
    EXPECT_EQ(small[2], 0) << "wrote past the length asked";

    // The longest message a length byte can announce comes back whole.
    uint8_t longest[256];
    for (int i = 0; i < 256; ++i) longest[i] = static_cast<uint8_t>(255 - i);
    ASSERT_EQ(card.bulk_out(0x02, longest, sizeof longest), 256);
    ASSERT_EQ(card.bulk_in(0x82, reply, sizeof reply), 256);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 256), std::vector<uint8_t>(longest, longest + 256));
}

TEST(CardModel, UnknownEndpointsAreRefused)
{
    CardModel card;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(card.bulk_out(0x82, buffer, 4), -ENOENT);
    EXPECT_EQ(card.bulk_out(0x03, buffer, 4), -ENOENT);
    EXPECT_EQ(card.bulk_in(0x02, buffer, 4), -ENOENT);
    EXPECT_EQ(card.bulk_in(0x81, buffer, 4), -ENOENT);
}

// Sizes that straddle the noise blocks, the 512-byte table and the 256-byte
// counter wrap in every way.
const std::vector<size_t> kOddReadSizes = {1, 7, 255, 3, 512, 513, 1000, 17, 4096, 2};

TEST(CardModel, CounterPatternContinuesAcrossReadsOfOddSizes)
{
    CardModel card;
    card.set_signal(SignalKind::Counter);
    uint64_t position = 0;
    std::vector<uint8_t> buffer;
    for (size_t size : kOddReadSizes) {
        buffer.assign(size, 0);
        ASSERT_EQ(card.bulk_in(0x83, buffer.data(), size), static_cast<int>(size));
        for (size_t i = 0; i < size; ++i, ++position)
            ASSERT_EQ(buffer[i], static_cast<uint8_t>(position)) << "stream byte " << position;
    }
    EXPECT_EQ(card.stream_position(), position);

    card.set_signal(SignalKind::Counter);  // selecting restarts the pattern
    uint8_t first[2];
    ASSERT_EQ(card.bulk_in(0x83, first, 2), 2);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 1);
}

std::vector<uint8_t> read_in_pieces(CardModel& card, const std::vector<size_t>& sizes)
{
    std::vector<uint8_t> stream;
    for (size_t size : sizes) {
        const size_t at = stream.size();
        stream.resize(at + size);
        EXPECT_EQ(card.bulk_in(0x83, stream.data() + at, size), static_cast<int>(size));
    }
    return stream;
}

TEST(CardModel, SineStaysNearItsCurveWhateverTheReadsAre)
{
    size_t total = 0;
    for (size_t size : kOddReadSizes) total += size;

    CardModel in_one_read(7);
    CardModel in_pieces(7);
    CardModel other_seed(8);
    const std::vector<uint8_t> whole = read_in_pieces(in_one_read, {total});
    const std::vector<uint8_t> pieces = read_in_pieces(in_pieces, kOddReadSizes);
    EXPECT_EQ(whole, pieces) << "the stream depends on how reads cut it";

    // Every sample lies within the noise bound of the same continuous sine,
    // the noise is there, and the curve swings over most of its amplitude.
    int min = 255, max = 0, off_curve = 0;
    for (size_t n = 0; n < whole.size(); ++n) {
        const double phase = 2.0 * M_PI * CardModel::kSinePeriods * static_cast<double>(n) / CardModel::kSineTable;
        const double curve = CardModel::kSineCentre + CardModel::kSineAmplitude * std::sin(phase);
        ASSERT_LE(std::fabs(whole[n] - curve), CardModel::kNoiseMax + 0.5) << "sample " << n;
        off_curve += whole[n] != static_cast<uint8_t>(std::lround(curve));
        min = std::min<int>(min, whole[n]);
        max = std::max<int>(max, whole[n]);
    }
    EXPECT_GT(off_curve, static_cast<int>(whole.size() / 4)) << "no noise";
    EXPECT_LT(min, 128 - 90);
    EXPECT_GT(max, 128 + 90);
    EXPECT_GE(min, 10);
    EXPECT_LE(max, 245);
    EXPECT_NE(whole, read_in_pieces(other_seed, {total})) << "the seed does not reach the noise";
}

// Lower bounds only: sleeping never ends early, and each burst starts on an
// idle bus, so the model's schedule begins no earlier than the test's clock
// (a read within kBackToBack of the previous one would continue that one's
// schedule from a moment in the past). These cannot fail on a slow machine.
// Pacing by call count, or readers on two threads sharing the bus without
// queueing, finish too soon.
TEST(CardModel, PacedReadsTakeAtLeastTheirMicroframes)
{
    CardModel card;
    card.set_pacing(true);
    std::vector<uint8_t> buffer(40 * 512 + 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(card.bulk_in(0x83, buffer.data(), buffer.size()), static_cast<int>(buffer.size()));  // 41 microframes
    ASSERT_EQ(card.bulk_in(0x83, buffer.data(), 1), 1);                                            // 1 more
    EXPECT_GE(std::chrono::steady_clock::now() - start, 42 * CardModel::kMicroframe);

    std::vector<uint8_t> other(buffer.size());
    std::this_thread::sleep_for(CardModel::kBackToBack);
    start = std::chrono::steady_clock::now();
    std::thread reader(
        [&] { EXPECT_EQ(card.bulk_in(0x83, other.data(), other.size()), static_cast<int>(other.size())); });
    EXPECT_EQ(card.bulk_in(0x83, buffer.data(), buffer.size()), static_cast<int>(buffer.size()));
    reader.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 82 * CardModel::kMicroframe);
}

// The schedule without the wait, for transports that complete transfers on
// their own timers: each read is due its microframes after the previous
// one's end when asked for within kBackToBack of it, else after its asking.
// The times are the caller's, so the figures are exact.
TEST(CardModel, ScheduledReadsReturnTheirDeadlinesWithoutWaiting)
{
    using Clock = std::chrono::steady_clock;
    CardModel card;
    std::vector<uint8_t> buffer(40 * 512 + 1);  // 41 microframes
    const Clock::time_point t0 = Clock::now();
    Clock::time_point ready;

    ASSERT_EQ(card.bulk_in_scheduled(0x83, buffer.data(), buffer.size(), t0, ready), static_cast<int>(buffer.size()));
    EXPECT_EQ(ready, t0) << "without pacing a read is ready when asked";

    card.set_pacing(true);
    ASSERT_EQ(card.bulk_in_scheduled(0x83, buffer.data(), buffer.size(), t0, ready), static_cast<int>(buffer.size()));
    EXPECT_EQ(ready, t0 + 41 * CardModel::kMicroframe);
    const Clock::time_point first = ready;
    // Asked for a little after the first ended: continues its schedule.
    ASSERT_EQ(card.bulk_in_scheduled(0x83, buffer.data(), 512, first + CardModel::kBackToBack / 2, ready), 512);
    EXPECT_EQ(ready, first + CardModel::kMicroframe);
    // After an idle bus: from its own asking.
    const Clock::time_point later = ready + 2 * CardModel::kBackToBack;
    ASSERT_EQ(card.bulk_in_scheduled(0x83, buffer.data(), 512, later, ready), 512);
    EXPECT_EQ(ready, later + CardModel::kMicroframe);
    // The echo endpoint is not paced.
    const uint8_t message[] = {1, 7};
    ASSERT_EQ(card.bulk_out(0x02, message, sizeof message), 2);
    ASSERT_EQ(card.bulk_in_scheduled(0x82, buffer.data(), 64, t0, ready), 2);
    EXPECT_EQ(ready, t0);
}

}  // namespace
