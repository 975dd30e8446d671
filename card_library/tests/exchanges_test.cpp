// SPDX-License-Identifier: MIT
// Vendor requests and bulk channels over an open connection: what goes on
// the wire, what comes back, and what happens when the card misbehaves.
#include <algorithm>
#include <tuple>

#include "korvane_fixture.h"

namespace korvane::core::testing {
namespace {

// Fills the buffers before a read, so that a byte still holding it counts as unwritten.
// pattern_frame produces the same value at index 253, so the tests count it only beyond the bytes
// they expect to be copied.
constexpr uint8_t kCanary = 0xEE;
constexpr int kSignalCounter = 1;

using ExchangeTest = KorvaneTest;

// Byte 0 holds the number of bytes that follow, so the frame is one byte longer than byte0:
// pattern_frame(5) gives 5, 10, 17, 24, 31, 38. The argument must be at most 255, or the cast
// would cut the count. Because 7 is odd, no value repeats among the bytes after the first, so a
// shifted copy shows up.
std::vector<uint8_t> pattern_frame(size_t byte0)
{
    std::vector<uint8_t> frame(byte0 + 1);
    frame[0] = uint8_t(byte0);
    for (size_t i = 1; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 3);
    return frame;
}

// --- Vendor requests -------------------------------------------------------

struct Request {
    const char* name;
    int32_t (*call)(const korvane::binding::EntryPoints&);
    int requesttype;
    int request;
    int wlength;
};

void PrintTo(const Request& c, std::ostream* os) { *os << c.name; }

const Request kGetVersion{"GetVersion", [](const korvane::binding::EntryPoints& k) { return k.mivra_get_version(); },
    KORVANE_REQUEST_TYPE_IN, KORVANE_REQUEST_VERSION, 3};
const Request kGetMode{"GetMode", [](const korvane::binding::EntryPoints& k) { return k.mivra_get_mode(); },
    KORVANE_REQUEST_TYPE_IN, KORVANE_REQUEST_GET_MODE, 2};
const Request kSetMode{"SetMode", [](const korvane::binding::EntryPoints& k) { return k.mivra_set_mode(0x12345678); },
    KORVANE_REQUEST_TYPE_OUT, KORVANE_REQUEST_SET_MODE, 0};

// The parameter comes in through WithParamInterface because TestWithParam would bring in a second
// testing::Test base beside the fixture's own.
class SetupPacketTest : public KorvaneTest, public ::testing::WithParamInterface<Request> {};

TEST_P(SetupPacketTest, FreshFrameBufferSendsValueAndIndexZero)
{
    open_one_card();
    // Created after the open, so that the log holds the request alone and the exact one-call check
    // can pass.
    CallLog log;
    GetParam().call(k());
    ASSERT_EQ(log.functions(), std::vector<std::string>{"usb_control_msg"}) << log.describe();
    EXPECT_EQ(log[0].requesttype, GetParam().requesttype);
    EXPECT_EQ(log[0].request, GetParam().request);
    EXPECT_EQ(log[0].value, 0);
    EXPECT_EQ(log[0].index, 0);
    EXPECT_EQ(log[0].size, GetParam().wlength);
    EXPECT_EQ(log[0].timeout, KORVANE_TIMEOUT_MS);
    if (GetParam().requesttype == KORVANE_REQUEST_TYPE_OUT) {
        // Set-mode passes nothing but its setup packet, so its argument has no data bytes to
        // travel in.
        EXPECT_EQ(log[0].data_length, 0) << "no data stage";
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SetupPacketTest, ::testing::Values(kGetVersion, kGetMode, kSetMode),
    [](const auto& info) { return std::string(info.param.name); });

struct StaleBytes {
    const char* name;
    uint8_t bytes[4];  // cmd_buffer bytes 2-5 left by an earlier exchange
    // Both numbers are little-endian pairs from bytes: value from the first two and index from the
    // last two, so 0x34, 0x12 is expected as 0x1234.
    int value;
    int index;
};

void PrintTo(const StaleBytes& c, std::ostream* os) { *os << c.name; }

class StaleBytesTest : public KorvaneTest, public ::testing::WithParamInterface<std::tuple<Request, StaleBytes>> {};

TEST_P(StaleBytesTest, ValueAndIndexComeFromWhatTheLastMessageLeft)
{
    const auto& [request, stale] = GetParam();
    open_one_card();
    leave_in_cmd_buffer({5, 0xAA, stale.bytes[0], stale.bytes[1], stale.bytes[2], stale.bytes[3]});
    CallLog log;
    request.call(k());
    ASSERT_EQ(log.size(), 1u) << log.describe();
    EXPECT_EQ(log[0].request, request.request);
    EXPECT_EQ(log[0].value, stale.value);
    EXPECT_EQ(log[0].index, stale.index);
}

INSTANTIATE_TEST_SUITE_P(Messages, StaleBytesTest,
    ::testing::Combine(::testing::Values(kGetVersion, kGetMode, kSetMode),
        ::testing::Values(StaleBytes{"OneAndTwo", {0x01, 0x00, 0x02, 0x00}, 1, 2},
            StaleBytes{"LittleEndian", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x5678},
            StaleBytes{"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

TEST_F(ExchangeTest, VersionReplyLeavesItsHighByteForTheNextRequest)
{
    open_one_card();  // firmware 0x0105: reply 00 05 01
    leave_in_cmd_buffer({5, 0xAA, 0x34, 0x12, 0x78, 0x56});
    // 261 is 0x0105: reply byte 1 is the low half (5) and byte 2 the high half (1 * 256). The
    // three reply bytes overwrite bytes 0-2 of the buffer, so byte 2 changes from 0x34 to 0x01
    // while bytes 3-5 keep 0x12, 0x78, 0x56.
    ASSERT_EQ(k().mivra_get_version(), 261);
    CallLog log;
    k().mivra_get_mode();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].value, 0x1201) << "byte 2 from the version reply, byte 3 from the message";
    EXPECT_EQ(log[0].index, 0x5678);
}

struct FirmwareCase {
    uint16_t version;
    uint8_t mode;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << "version " << c.version << " mode " << int(c.mode); }

class FirmwareReplyTest : public KorvaneTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareReplyTest, ResultsAreTheReplyBytes)
{
    const int card = open_one_card();
    vusb_set_firmware(card, GetParam().version, GetParam().mode);
    // Set after the open, the firmware values still show up here, so both results come from a
    // fresh request and not from something remembered at open time.
    EXPECT_EQ(k().mivra_get_version(), int32_t(GetParam().version));
    EXPECT_EQ(k().mivra_get_mode(), int32_t(GetParam().mode));
}

INSTANTIATE_TEST_SUITE_P(Firmware, FirmwareReplyTest,
    ::testing::Values(
        FirmwareCase{0x0105, 7}, FirmwareCase{0xFFFF, 0xFF}, FirmwareCase{0x0000, 0x00}, FirmwareCase{0x8001, 0x80}),
    [](const auto& info) {
        return "Version" + std::to_string(info.param.version) + "Mode" + std::to_string(info.param.mode);
    });

struct ControlFaultCase {
    const char* name;
    Request request;
    vusb_transfer_fault fault;
    int short_length;
    int32_t result;  // with cmd_buffer byte 2 at 9 and firmware 0x0105 / mode 7
};

void PrintTo(const ControlFaultCase& c, std::ostream* os) { *os << c.name; }

class ControlFaultTest : public KorvaneTest, public ::testing::WithParamInterface<ControlFaultCase> {};

TEST_P(ControlFaultTest, FailedOrShortReplyReadsWhatTheBufferHolds)
{
    const ControlFaultCase& c = GetParam();
    const int card = open_one_card();
    leave_in_cmd_buffer({5, 0xAA, 9, 0, 0, 0});
    vusb_set_transfer_fault(card, kControlPipe, c.fault, 1, c.short_length);
    EXPECT_EQ(c.request.call(k()), c.result);

    // Nothing is reset: the connection answers the next request in full.
    EXPECT_EQ(k().mivra_get_mode(), 7);
}

// The high half comes from the stale byte 2, which adds 9 * 256 = 2304 to the result of a version
// request without a reply.
constexpr int32_t kStaleVersion = kVersionWithoutReply + 256 * 9;

INSTANTIATE_TEST_SUITE_P(Faults, ControlFaultTest,
    ::testing::Values(ControlFaultCase{"ModeOneByte", kGetMode, VUSB_TRANSFER_SHORT, 1, kModeWithoutReply},
        ControlFaultCase{"ModeNoByte", kGetMode, VUSB_TRANSFER_SHORT, 0, kModeWithoutReply},
        ControlFaultCase{"ModeError", kGetMode, VUSB_TRANSFER_ERROR, 0, kModeWithoutReply},
        ControlFaultCase{"ModeTimeout", kGetMode, VUSB_TRANSFER_TIMEOUT, 0, kModeWithoutReply},
        ControlFaultCase{"VersionOneByte", kGetVersion, VUSB_TRANSFER_SHORT, 1, kStaleVersion},
        ControlFaultCase{"VersionTwoBytes", kGetVersion, VUSB_TRANSFER_SHORT, 2, 5 + 256 * 9},
        ControlFaultCase{"VersionError", kGetVersion, VUSB_TRANSFER_ERROR, 0, kStaleVersion},
        ControlFaultCase{"VersionTimeout", kGetVersion, VUSB_TRANSFER_TIMEOUT, 0, kStaleVersion},
        ControlFaultCase{"SetModeError", kSetMode, VUSB_TRANSFER_ERROR, 0, 1},
        ControlFaultCase{"SetModeTimeout", kSetMode, VUSB_TRANSFER_TIMEOUT, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- No connection ---------------------------------------------------------

enum class Unconnected { Fresh, AfterDiscovery, AfterClose, AfterOpenWithoutHandle };

// The result becomes part of the test name, so each state needs its own string made of letters and
// digits.
std::string unconnected_name(Unconnected state)
{
    switch (state) {
    case Unconnected::Fresh:
        return "Fresh";
    case Unconnected::AfterDiscovery:
        return "AfterDiscovery";
    case Unconnected::AfterClose:
        return "AfterClose";
    case Unconnected::AfterOpenWithoutHandle:
        return "AfterOpenWithoutHandle";
    }
    // Reached only by a value outside the enumerators; without it the function could end with no
    // return value.
    return "Unknown";
}

class NoConnectionTest : public KorvaneTest, public ::testing::WithParamInterface<Unconnected> {};

// Brings the library into one of four states without a usable device handle, then tries all six
// exchanges. None may reach the USB layer, and none may write to the caller's buffer.
TEST_P(NoConnectionTest, EveryExchangeFailsWithoutAUsbCall)
{
    const int card = add_cards(vusb_add_bus(), 1).at(0);
    // Every state but Fresh needs discovery first; the two later ones then build on it with an
    // open.
    if (GetParam() != Unconnected::Fresh) {
        ASSERT_EQ(k().mivra_init(), 1u);
    }
    if (GetParam() == Unconnected::AfterClose) {
        ASSERT_EQ(k().mivra_open(0), 0u);
        ASSERT_EQ(k().mivra_close(), 0);
    }
    if (GetParam() == Unconnected::AfterOpenWithoutHandle) {
        // The fault has to be set before the open it is meant to spoil. That open then returns 1,
        // where a good one returns 0.
        vusb_set_fault(card, VUSB_FAULT_OPEN_NO_HANDLE, 1);
        ASSERT_EQ(k().mivra_open(0), 1u);
    }

    const std::vector<uint8_t> frame = pattern_frame(20);
    std::vector<uint8_t> buffer(512, kCanary);
    // Starts after the setup, whose own USB calls would otherwise break the check for an empty
    // log.
    CallLog log;
    EXPECT_EQ(k().mivra_set_mode(1), 1);
    EXPECT_EQ(k().mivra_write_channel(uint32_t(frame.size()), frame.data()), 1);
    EXPECT_EQ(k().mivra_read_channel(uint32_t(buffer.size()), buffer.data()), 1);
    EXPECT_EQ(k().mivra_read_channel3(uint32_t(buffer.size()), buffer.data()), 1);
    // The getters have no failure code; without a connection they return the same values as after
    // a failed transfer.
    EXPECT_EQ(k().mivra_get_mode(), kModeWithoutReply);
    EXPECT_EQ(k().mivra_get_version(), kVersionWithoutReply);
    EXPECT_TRUE(log.empty()) << log.describe();
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kCanary), 512) << "the caller's buffer is untouched";
}

INSTANTIATE_TEST_SUITE_P(States, NoConnectionTest,
    ::testing::Values(
        Unconnected::Fresh, Unconnected::AfterDiscovery, Unconnected::AfterClose, Unconnected::AfterOpenWithoutHandle),
    [](const auto& info) { return unconnected_name(info.param); });

// Closing does not clear the frame buffer: byte 2 of the last message still supplies the high
// half, adding 5 * 256 = 1280 to the version.
TEST_F(ExchangeTest, VersionWithoutConnectionReadsTheStaleHighByte)
{
    open_one_card();
    leave_in_cmd_buffer({5, 0xAA, 0x05, 0, 0, 0});
    ASSERT_EQ(k().mivra_close(), 0);
    EXPECT_EQ(k().mivra_get_version(), kVersionWithoutReply + 256 * 5);
    EXPECT_EQ(k().mivra_get_mode(), kModeWithoutReply);
}

// --- Channel two -----------------------------------------------------------

struct WriteCase {
    size_t byte0;
    uint32_t length_argument;  // not used by the library
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << "byte0 " << c.byte0 << " length " << c.length_argument; }

class WriteChannelTest : public KorvaneTest, public ::testing::WithParamInterface<WriteCase> {};

// The amount sent comes from the frame's own first byte, never from the length argument. Frames
// are allocated to their exact size, so a send that trusted a larger argument would read past the
// vector.
TEST_P(WriteChannelTest, SendsTheLengthByteAndThatManyMore)
{
    open_one_card();
    const std::vector<uint8_t> frame = pattern_frame(GetParam().byte0);  // exactly byte0 + 1 bytes
    CallLog log;
    EXPECT_EQ(k().mivra_write_channel(GetParam().length_argument, frame.data()), 0);
    ASSERT_EQ(log.functions(), std::vector<std::string>{"usb_bulk_write"}) << log.describe();
    EXPECT_EQ(log[0].endpoint, KORVANE_ENDPOINT_WRITE);
    // Byte 0 is sent as well, so byte0 255 makes a 256-byte transfer and byte0 0 still sends one
    // byte.
    EXPECT_EQ(log[0].length, int(frame.size()));
    EXPECT_EQ(log[0].timeout, KORVANE_TIMEOUT_MS);
    // A log entry keeps only as much data as its fixed array holds, so for longer frames just the
    // start can be compared.
    const size_t logged = std::min(frame.size(), sizeof log[0].data);
    ASSERT_EQ(size_t(log[0].data_length), logged);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + long(logged), log[0].data));
}

INSTANTIATE_TEST_SUITE_P(Frames, WriteChannelTest,
    ::testing::Values(WriteCase{0, 0}, WriteCase{0, 512}, WriteCase{1, 1}, WriteCase{5, 0}, WriteCase{6, 0xFFFFFFFFu},
        WriteCase{127, 3}, WriteCase{128, 0}, WriteCase{255, 0}, WriteCase{255, 1}),
    [](const auto& info) {
        return "Byte0_" + std::to_string(info.param.byte0) + "_Length" + std::to_string(info.param.length_argument);
    });

struct ReadCopyCase {
    uint32_t length;
    size_t copied;
};

void PrintTo(const ReadCopyCase& c, std::ostream* os) { *os << "length " << c.length << " copies " << c.copied; }

class ReadChannelCopyTest : public KorvaneTest, public ::testing::WithParamInterface<ReadCopyCase> {};

// The card answers with the message last written to it, so the write must come first. The USB read
// asks for the same size whatever the caller passes; the caller's length limits only the copy out
// of the frame buffer.
TEST_P(ReadChannelCopyTest, AsksFor255AndCopiesAtMostTheCallersLength)
{
    open_one_card();
    const std::vector<uint8_t> message = pattern_frame(5);  // a 6-byte message
    ASSERT_EQ(k().mivra_write_channel(0, message.data()), 0);
    std::vector<uint8_t> buffer(1024, kCanary);
    CallLog log;
    EXPECT_EQ(k().mivra_read_channel(GetParam().length, buffer.data()), 0);
    ASSERT_EQ(log.functions(), std::vector<std::string>{"usb_bulk_read"}) << log.describe();
    EXPECT_EQ(log[0].endpoint, KORVANE_ENDPOINT_REPLY);
    EXPECT_EQ(log[0].length, KORVANE_MESSAGE_SIZE);
    EXPECT_EQ(log[0].timeout, KORVANE_TIMEOUT_MS);

    const size_t copied = GetParam().copied;
    EXPECT_TRUE(std::equal(message.begin(), message.begin() + long(copied), buffer.begin()));
    // The whole 1024-byte buffer was filled beforehand, so one stray byte after the copy lowers
    // the count.
    EXPECT_EQ(size_t(std::count(buffer.begin() + long(copied), buffer.end(), kCanary)), 1024 - copied)
        << "bytes past the copy must be untouched";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadChannelCopyTest,
    ::testing::Values(ReadCopyCase{0, 0}, ReadCopyCase{1, 1}, ReadCopyCase{5, 5}, ReadCopyCase{6, 6},
        ReadCopyCase{7, 6}, ReadCopyCase{128, 6}, ReadCopyCase{512, 6}, ReadCopyCase{0xFFFFFFFFu, 6}),
    [](const auto& info) { return "Length" + std::to_string(info.param.length); });

// The card's longest answer is 255 bytes into cmd_buffer; under
// AddressSanitizer any byte past the buffer's end aborts the test.
TEST_F(ExchangeTest, LongestReplyStaysInsideTheFrameBuffer)
{
    open_one_card();
    const std::vector<uint8_t> message = pattern_frame(255);  // 256 bytes; the read takes 255
    ASSERT_EQ(k().mivra_write_channel(0, message.data()), 0);
    std::vector<uint8_t> buffer(1024, kCanary);
    ASSERT_EQ(k().mivra_read_channel(uint32_t(buffer.size()), buffer.data()), 0);
    EXPECT_TRUE(std::equal(message.begin(), message.begin() + 255, buffer.begin()));
    // The message's 256th byte is 252, not the canary, so this shows that it was not delivered.
    EXPECT_EQ(buffer[255], kCanary);
    // The reply's bytes 2-5 are the next request's value and index.
    CallLog log;
    k().mivra_get_mode();
    ASSERT_EQ(log.size(), 1u);
    // With this pattern, bytes 2 and 3 are 17 and 24, which gives 0x1811; bytes 4 and 5 are 31 and
    // 38, which gives 0x261F for the index.
    EXPECT_EQ(log[0].value, message[2] | (message[3] << 8));
    EXPECT_EQ(log[0].index, message[4] | (message[5] << 8));
}

struct OvercountCase {
    int reported;     // the count the USB layer claims for the 255-byte read
    uint32_t length;  // the caller's
    size_t copied;
};

void PrintTo(const OvercountCase& c, std::ostream* os)
{
    *os << "reported " << c.reported << " length " << c.length << " copies " << c.copied;
}

class ReadChannelOvercountTest : public KorvaneTest, public ::testing::WithParamInterface<OvercountCase> {};

// A USB layer that reports more bytes than the 255 asked must not make the
// copy run past the frame buffer (AddressSanitizer aborts if it does) nor
// hand the caller bytes from beyond it.
TEST_P(ReadChannelOvercountTest, CopiesAtMostThe255BytesAsked)
{
    const OvercountCase& c = GetParam();
    const int card = open_one_card();
    const std::vector<uint8_t> message = pattern_frame(40);
    ASSERT_EQ(k().mivra_write_channel(0, message.data()), 0);
    vusb_set_transfer_fault(card, KORVANE_ENDPOINT_REPLY, VUSB_TRANSFER_OVERCOUNT, 1, c.reported);
    std::vector<uint8_t> buffer(1024, kCanary);
    EXPECT_EQ(k().mivra_read_channel(c.length, buffer.data()), 0) << "a count of zero or more is success";
    const size_t reply = std::min(message.size(), c.copied);
    EXPECT_TRUE(std::equal(message.begin(), message.begin() + long(reply), buffer.begin()));
    EXPECT_EQ(size_t(std::count(buffer.begin() + long(c.copied), buffer.end(), kCanary)), 1024 - c.copied)
        << "bytes past the copy must be untouched";
}

INSTANTIATE_TEST_SUITE_P(Counts, ReadChannelOvercountTest,
    ::testing::Values(OvercountCase{256, 1024, 255}, OvercountCase{300, 1024, 255}, OvercountCase{4096, 1024, 255},
        OvercountCase{300, 100, 100}, OvercountCase{300, 255, 255}, OvercountCase{300, 0, 0}),
    [](const auto& info) {
        return "Reported" + std::to_string(info.param.reported) + "_Length" + std::to_string(info.param.length);
    });

// A short reply on 0x82 overwrites only the bytes that arrived: the rest of
// the frame buffer still holds the earlier message, and the next vendor
// request takes its wValue and wIndex from there.
TEST_F(ExchangeTest, ShortReplyKeepsTheEarlierBytesOfTheFrameBuffer)
{
    // The first message reaches the buffer whole; of the second, only 5 and 0xBB arrive. Bytes 2-5
    // therefore stay 1, 0, 2, 0, and the next request must carry value 1 and index 2, not 0x6677
    // and 0x4455.
    const int card = open_one_card();
    leave_in_cmd_buffer({5, 0xAA, 0x01, 0x00, 0x02, 0x00});
    const std::vector<uint8_t> second{5, 0xBB, 0x77, 0x66, 0x55, 0x44};
    ASSERT_EQ(k().mivra_write_channel(0, second.data()), 0);
    // Set after both writes and after the first message was received, so the fault hits the reply
    // to the second one.
    vusb_set_transfer_fault(card, KORVANE_ENDPOINT_REPLY, VUSB_TRANSFER_SHORT, 1, 2);
    uint8_t received[8];
    std::fill(std::begin(received), std::end(received), kCanary);
    ASSERT_EQ(k().mivra_read_channel(sizeof received, received), 0);
    EXPECT_EQ(received[0], 5);
    EXPECT_EQ(received[1], 0xBB);
    EXPECT_EQ(received[2], kCanary) << "only the bytes that arrived are copied";

    CallLog log;
    k().mivra_get_mode();
    ASSERT_EQ(log.size(), 1u) << log.describe();
    EXPECT_EQ(log[0].value, 1);
    EXPECT_EQ(log[0].index, 2);
}

// Every frame length, each frame and reply buffer allocated to its exact
// size, so that AddressSanitizer sees any access outside them.
TEST_F(ExchangeTest, EveryFrameLengthRoundTripsSafely)
{
    open_one_card();
    for (size_t byte0 = 0; byte0 <= 255; ++byte0) {
        const std::vector<uint8_t> frame = pattern_frame(byte0);
        ASSERT_EQ(k().mivra_write_channel(uint32_t(byte0), frame.data()), 0) << byte0;
        std::vector<uint8_t> reply(frame.size(), kCanary);
        ASSERT_EQ(k().mivra_read_channel(uint32_t(reply.size()), reply.data()), 0) << byte0;
        // A reply is at most 255 bytes, so only the last frame, with byte0 255 and 256 bytes in
        // all, loses its final byte.
        const size_t arrived = std::min<size_t>(frame.size(), 255);
        ASSERT_TRUE(std::equal(frame.begin(), frame.begin() + long(arrived), reply.begin())) << byte0;
        // True only for that 256-byte frame, whose last reply byte must still be the canary.
        if (arrived < reply.size()) {
            ASSERT_EQ(reply.back(), kCanary);
        }
    }
}

// --- Channel three ---------------------------------------------------------

class ReadChannel3Test : public KorvaneTest, public ::testing::WithParamInterface<uint32_t> {};

// Unlike the reply channel, this one passes the caller's length to the USB read as it is, so 65536
// bytes arrive in one transfer with no 255-byte limit. Length 0 still makes a USB call and counts
// as success.
TEST_P(ReadChannel3Test, ReadsTheCallersLengthStraightIntoItsBuffer)
{
    open_one_card();
    vusb_set_signal(kSignalCounter);  // byte n of the stream is n & 0xFF
    std::vector<uint8_t> buffer(GetParam(), kCanary);
    CallLog log;
    EXPECT_EQ(k().mivra_read_channel3(GetParam(), buffer.data()), 0);
    ASSERT_EQ(log.functions(), std::vector<std::string>{"usb_bulk_read"}) << log.describe();
    EXPECT_EQ(log[0].endpoint, KORVANE_ENDPOINT_DATA);
    EXPECT_EQ(log[0].length, int(GetParam()));
    EXPECT_EQ(log[0].timeout, KORVANE_TIMEOUT_MS);
    // The expected value wraps with the stream, so byte 256 is 0 again. ASSERT stops at the first
    // difference instead of reporting thousands.
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], uint8_t(i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadChannel3Test, ::testing::Values(0u, 1u, 64u, 511u, 512u, 513u, 4096u, 65536u),
    [](const auto& info) { return "Length" + std::to_string(info.param); });

// --- Faults on the bulk channels -------------------------------------------

enum class Channel { Write, Reply, Data };

struct BulkFaultCase {
    const char* name;
    Channel channel;
    vusb_transfer_fault fault;
    // The number of bytes that still arrive; it has meaning only for a short transfer, and the
    // other faults carry 0.
    int short_length;
};

void PrintTo(const BulkFaultCase& c, std::ostream* os) { *os << c.name; }

class BulkFaultTest : public KorvaneTest, public ::testing::WithParamInterface<BulkFaultCase> {};

TEST_P(BulkFaultTest, ShortIsSuccessErrorAndTimeoutAreFailure)
{
    const BulkFaultCase& c = GetParam();
    const int card = open_one_card();
    vusb_set_signal(kSignalCounter);
    const std::vector<uint8_t> message = pattern_frame(40);
    if (c.channel == Channel::Reply) {
        ASSERT_EQ(k().mivra_write_channel(0, message.data()), 0);
    }

    const int endpoint = c.channel == Channel::Write   ? KORVANE_ENDPOINT_WRITE
                         : c.channel == Channel::Reply ? KORVANE_ENDPOINT_REPLY
                                                       : KORVANE_ENDPOINT_DATA;
    vusb_set_transfer_fault(card, endpoint, c.fault, 1, c.short_length);
    std::vector<uint8_t> buffer(512, kCanary);
    int32_t status = -1;
    switch (c.channel) {
    // clang-format off
    case Channel::Write: status = k().mivra_write_channel(0, message.data()); break;
    case Channel::Reply: status = k().mivra_read_channel(uint32_t(buffer.size()), buffer.data()); break;
    case Channel::Data: status = k().mivra_read_channel3(uint32_t(buffer.size()), buffer.data()); break;
        // clang-format on
    }
    const bool is_short = c.fault == VUSB_TRANSFER_SHORT;
    EXPECT_EQ(status, is_short ? 0 : 1);

    if (c.channel != Channel::Write) {
        // Only the bytes that arrived reach the caller; the rest keep their contents.
        const size_t arrived = is_short ? size_t(c.short_length) : 0;
        for (size_t i = 0; i < arrived; ++i) {
            const uint8_t expected = c.channel == Channel::Data ? uint8_t(i) : message[i];
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
        EXPECT_EQ(size_t(std::count(buffer.begin() + long(arrived), buffer.end(), kCanary)), 512 - arrived);
    }

    // The connection stays open and the next transfer goes through.
    EXPECT_EQ(k().mivra_read_channel3(uint32_t(buffer.size()), buffer.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, BulkFaultTest,
    ::testing::Values(BulkFaultCase{"DataShort", Channel::Data, VUSB_TRANSFER_SHORT, 100},
        BulkFaultCase{"DataNothing", Channel::Data, VUSB_TRANSFER_SHORT, 0},
        BulkFaultCase{"DataError", Channel::Data, VUSB_TRANSFER_ERROR, 0},
        BulkFaultCase{"DataTimeout", Channel::Data, VUSB_TRANSFER_TIMEOUT, 0},
        BulkFaultCase{"ReplyShort", Channel::Reply, VUSB_TRANSFER_SHORT, 3},
        BulkFaultCase{"ReplyNothing", Channel::Reply, VUSB_TRANSFER_SHORT, 0},
        BulkFaultCase{"ReplyError", Channel::Reply, VUSB_TRANSFER_ERROR, 0},
        BulkFaultCase{"ReplyTimeout", Channel::Reply, VUSB_TRANSFER_TIMEOUT, 0},
        BulkFaultCase{"WriteShort", Channel::Write, VUSB_TRANSFER_SHORT, 2},
        BulkFaultCase{"WriteError", Channel::Write, VUSB_TRANSFER_ERROR, 0},
        BulkFaultCase{"WriteTimeout", Channel::Write, VUSB_TRANSFER_TIMEOUT, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, EveryTransferWaitsOneSecond)
{
    open_one_card();
    const std::vector<uint8_t> message = pattern_frame(8);
    uint8_t buffer[512];
    CallLog log;
    k().mivra_get_version();
    k().mivra_get_mode();
    k().mivra_set_mode(0);
    // Must come before mivra_read_channel, so that the card has a message to answer with.
    k().mivra_write_channel(0, message.data());
    k().mivra_read_channel(sizeof buffer, buffer);
    k().mivra_read_channel3(sizeof buffer, buffer);
    // Each of the six calls makes exactly one transfer. The count also keeps the loop below from
    // passing on an empty or partial log.
    ASSERT_EQ(log.size(), 6u) << log.describe();
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].timeout, KORVANE_TIMEOUT_MS) << log[i].function;
}

}  // namespace
}  // namespace korvane::core::testing
