// SPDX-License-Identifier: MIT
// The core on the virtual USB layer: what scan() tells of each card, how a card is named and
// opened, and what each exchange reports of the bytes moved and libusb's error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Korvane.h"
#include "korvane_core.h"
#include "vusb_control.h"

namespace {

namespace core = korvane::core;

constexpr int kControlPipe = 0;

class CoreTest : public ::testing::Test {
protected:
    // Also run again inside a table's loop: the connection goes before the bus it was open on.
    void SetUp() override
    {
        card_.close();
        vusb_reset();
        bus_ = vusb_add_bus();
    }
    int add_card() { return vusb_add_device(bus_, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID); }
    // One card, opened by index 0.
    int open_one_card()
    {
        const int device = add_card();
        EXPECT_EQ(core::Connection::open(0u, card_).status, core::OpenStatus::Ok);
        return device;
    }
    int bus_ = 0;
    core::Connection card_;
};

TEST(CoreNames, NumberInALibusbName)
{
    const struct {
        const char* name;
        unsigned number;
    } cases[] = {
        // clang-format off
        {"001", 1}, {"127", 127}, {"bus-0", 0}, {"bus-3", 3}, {"\\\\.\\libusb0-0004--0x0426-0x1000", 4}, {"", 0}, {"usb", 0},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(core::number_in_name(c.name), c.number) << c.name;
}

// An index is digits, a place digits-dot-digits, and any other printable text without blanks a
// serial; what is none of them is refused before any rescan.
TEST(CoreNames, CardSelectors)
{
    using Kind = core::CardSelector::Kind;
    const struct {
        const char* text;
        bool valid;
        Kind by;
        unsigned index, bus, address;
        const char* serial;
    } cases[] = {
        // clang-format off
        {"0", true, Kind::Index, 0, 0, 0, ""},          {"12", true, Kind::Index, 12, 0, 0, ""},
        {"001.004", true, Kind::Place, 0, 1, 4, ""},    {"1.4", true, Kind::Place, 0, 1, 4, ""},
        {"003.127", true, Kind::Place, 0, 3, 127, ""},  {"KV000001", true, Kind::Serial, 0, 0, 0, "KV000001"},
        {"one", true, Kind::Serial, 0, 0, 0, "one"},    {"-1", false, Kind::Serial, 0, 0, 0, ""},
        {"0x1", true, Kind::Serial, 0, 0, 0, "0x1"},    {"A.1", true, Kind::Serial, 0, 0, 0, "A.1"},
        {"", false, Kind::Index, 0, 0, 0, ""},          {"1.", false, Kind::Place, 0, 0, 0, ""},
        {"1.2.3", false, Kind::Place, 0, 0, 0, ""},     {"1.x", false, Kind::Place, 0, 0, 0, ""},
        {"1234567", false, Kind::Index, 0, 0, 0, ""},   {"010", false, Kind::Index, 0, 0, 0, ""},
        {"KV 01", false, Kind::Serial, 0, 0, 0, ""},
        {"KV\t1", false, Kind::Serial, 0, 0, 0, ""},    {"KV\xC3\xA9", false, Kind::Serial, 0, 0, 0, ""},
        // clang-format on
    };
    for (const auto& c : cases) {
        core::CardSelector which;
        ASSERT_EQ(core::parse_card_selector(c.text, which), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(which.by, c.by) << c.text;
        EXPECT_EQ(which.index, c.index) << c.text;
        EXPECT_EQ(which.bus, c.bus) << c.text;
        EXPECT_EQ(which.address, c.address) << c.text;
        EXPECT_EQ(which.serial, c.serial) << c.text;
    }
}

// Which cards a name matches, and what an open that finds none or two says: the name asked for and
// what is attached.
TEST(CoreNames, CardsNamedAndTheFailureText)
{
    std::vector<core::CardRecord> cards(3);
    const struct {
        unsigned bus, address;
        const char* serial;
    } places[] = {{1, 2, "KV000001"}, {1, 5, "KV000002"}, {2, 3, "KV000001"}};
    for (unsigned k = 0; k < 3; ++k) {
        cards[k].index = k;
        cards[k].bus = places[k].bus;
        cards[k].address = places[k].address;
        cards[k].serial = places[k].serial;
    }
    const struct {
        const char* name;
        std::vector<size_t> matches;
        const char* text;
    } cases[] = {
        {"2", {2}, ""},
        {"3", {}, "no card at index 3: 3 cards attached (index 0 to 2)"},
        {"001.005", {1}, ""},
        {"2.3", {2}, ""},
        {"001.003", {}, "no card at 001.003: 3 cards attached (001.002, 001.005, 002.003)"},
        {"KV000002", {1}, ""},
        {"KV000009", {},
            "no card with serial KV000009: 3 cards attached (KV000001 at 001.002, KV000002 at 001.005, "
            "KV000001 at 002.003)"},
        {"KV000001", {0, 2}, "serial KV000001 is shared by 2 cards (001.002, 002.003): name one by BUS.ADDRESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::CardSelector which;
        ASSERT_TRUE(core::parse_card_selector(c.name, which));
        const std::vector<size_t> matches = core::cards_named(which, cards);
        EXPECT_EQ(matches, c.matches);
        core::OpenResult result;
        result.found = cards;
        result.cards = 3;
        result.status = matches.empty()      ? core::OpenStatus::NoSuchCard
                        : matches.size() > 1 ? core::OpenStatus::Ambiguous
                                             : core::OpenStatus::Ok;
        for (size_t k : matches) result.matches.push_back(cards[k]);
        EXPECT_EQ(core::open_failure_text(result, which), c.text);
    }
}

// Each card with its place, serial and own firmware version, in bus order and past the
// library's ten; a card that cannot be asked is listed with its version unknown.
TEST_F(CoreTest, ScanTellsEachCard)
{
    std::vector<int> devices;
    for (int i = 0; i < 12; ++i) {
        devices.push_back(add_card());
        vusb_set_firmware(devices.back(), static_cast<uint16_t>(0x0100 + i), 7);
    }
    vusb_add_device(bus_, 0x046D, 0xC31C);  // not a card
    vusb_set_fault(devices[3], VUSB_FAULT_OPEN_NO_HANDLE, 1);
    vusb_set_transfer_fault(devices[4], kControlPipe, VUSB_TRANSFER_ERROR, -1, 0);

    const std::vector<core::CardRecord> cards = core::scan();
    ASSERT_EQ(cards.size(), 12u);
    for (unsigned i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cards[i].index, i);
        EXPECT_EQ(cards[i].bus, 1u);
        EXPECT_EQ(cards[i].address, i + 1);  // the virtual bus numbers devices from 1
        char name[16];
        std::snprintf(name, sizeof name, "001.%03u", i + 1);
        EXPECT_EQ(cards[i].name(), name);
        if (i == 3 || i == 4) {
            EXPECT_EQ(cards[i].firmware_version, -1);
        } else {
            EXPECT_EQ(cards[i].firmware_version, static_cast<int>(0x0100 + i));
        }
    }
    // Without asking, no card is opened.
    vusb_log_clear();
    EXPECT_EQ(core::scan(false).size(), 12u);
    EXPECT_EQ(vusb_log_count_of("usb_open"), 0u);
}

TEST_F(CoreTest, ScanReadsTheSerialString)
{
    add_card();
    const std::vector<core::CardRecord> cards = core::scan();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(vusb_log_count_of("usb_get_string_simple"), 1u);
    for (size_t i = 0; i < vusb_log_count(); ++i)
        if (std::strcmp(vusb_log_at(i)->function, "usb_get_string_simple") == 0) {
            EXPECT_EQ(vusb_log_at(i)->index, 3);
        }
    EXPECT_FALSE(cards[0].serial.empty());
}

TEST_F(CoreTest, NoDriverNoScan)
{
    add_card();
    vusb_set_version_record(1, -1);
    vusb_log_clear();
    EXPECT_TRUE(core::scan().empty());
    core::Connection card;
    EXPECT_EQ(core::Connection::open(0u, card).status, core::OpenStatus::NoCards);
    EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 0u);
}

TEST_F(CoreTest, OpenByIndexOrPlace)
{
    const int first = add_card();
    add_card();
    vusb_set_firmware(first, 0x0111, 1);
    core::Connection card;
    core::CardSelector which;

    ASSERT_TRUE(core::parse_card_selector("001.001", which));
    core::OpenResult opened = core::Connection::open(which, card);
    ASSERT_EQ(opened.status, core::OpenStatus::Ok);
    EXPECT_EQ(opened.cards, 2u);
    EXPECT_EQ(card.card().name(), "001.001");
    EXPECT_EQ(card.version().value, 0x0111);

    ASSERT_TRUE(core::parse_card_selector("1", which));
    ASSERT_EQ(core::Connection::open(which, card).status, core::OpenStatus::Ok);
    EXPECT_EQ(card.card().name(), "001.002");
    EXPECT_EQ(card.version().value, 0x0105);

    ASSERT_EQ(core::Connection::open(std::string("001.001"), card).status, core::OpenStatus::Ok);
    EXPECT_EQ(card.card().index, 0u);
    vusb_log_clear();
    EXPECT_EQ(core::Connection::open(std::string("first card"), card).status, core::OpenStatus::BadName);
    EXPECT_FALSE(card.is_open());
    EXPECT_EQ(vusb_log_count_of("usb_find_devices"), 0u);

    // The first index past the last card and a place nobody has name no card.
    for (const char* absent : {"2", "3", "001.003", "002.001"}) {
        ASSERT_TRUE(core::parse_card_selector(absent, which));
        opened = core::Connection::open(which, card);
        EXPECT_EQ(opened.status, core::OpenStatus::NoSuchCard) << absent;
        EXPECT_EQ(opened.cards, 2u);
        EXPECT_FALSE(card.is_open());
    }
}

// By serial: the card with that serial string; a serial no card has opens nothing, and the text
// lists the serials there are (one two cards share: CoreNames.CardsNamedAndTheFailureText).
TEST_F(CoreTest, OpenBySerial)
{
    add_card();
    add_card();
    core::Connection card;
    ASSERT_EQ(core::Connection::open(std::string("KV000002"), card).status, core::OpenStatus::Ok);
    EXPECT_EQ(card.card().name(), "001.002");
    EXPECT_EQ(card.card().serial, "KV000002");

    core::CardSelector which;
    ASSERT_TRUE(core::parse_card_selector("KV000009", which));
    core::OpenResult opened = core::Connection::open(which, card);
    EXPECT_EQ(opened.status, core::OpenStatus::NoSuchCard);
    EXPECT_FALSE(card.is_open());
    EXPECT_EQ(core::open_failure_text(opened, which),
        "no card with serial KV000009: 2 cards attached (KV000001 at 001.001, KV000002 at 001.002)");
}

// A card gone from the bus: its place names no card at the next open, and an exchange on a
// connection still open to it fails with ENODEV.
TEST_F(CoreTest, UnpluggedCard)
{
    const int device = open_one_card();
    vusb_unplug(device);
    uint8_t block[KORVANE_BLOCK_SIZE];
    const core::Transfer read = card_.read_channel3(block, sizeof block);
    EXPECT_EQ(read.error, -ENODEV);
    EXPECT_EQ(read.bytes, 0);
    core::Connection again;
    EXPECT_EQ(core::Connection::open(0u, again).status, core::OpenStatus::NoCards);
}

TEST_F(CoreTest, RefusedOpenLeavesNothingOpen)
{
    const struct {
        vusb_fault fault;
        core::OpenStatus status;
    } cases[] = {
        {VUSB_FAULT_OPEN_NO_HANDLE, core::OpenStatus::CannotOpen},
        {VUSB_FAULT_SET_CONFIG, core::OpenStatus::CannotConfigure},
        {VUSB_FAULT_CLAIM, core::OpenStatus::CannotClaim},
    };
    for (const auto& c : cases) {
        SetUp();
        const int device = add_card();
        vusb_set_fault(device, c.fault, 1);
        core::Connection card;
        const core::OpenResult opened = core::Connection::open(0u, card);
        EXPECT_EQ(opened.status, c.status);
        EXPECT_FALSE(card.is_open());
        EXPECT_EQ(
            vusb_log_count_of("usb_open") - (c.fault == VUSB_FAULT_OPEN_NO_HANDLE), vusb_log_count_of("usb_close"));
        if (c.status != core::OpenStatus::CannotOpen) {
            EXPECT_EQ(opened.error, -EBUSY);
        }
    }
}

// A reply is a value only when every byte of it arrived; otherwise the transfer says what came.
TEST_F(CoreTest, RequestReplies)
{
    const struct {
        const char* name;
        vusb_transfer_fault fault;
        int length;
        int error, bytes;
    } cases[] = {
        {"error", VUSB_TRANSFER_ERROR, 0, -EIO, 0},
        {"timeout", VUSB_TRANSFER_TIMEOUT, 0, -ETIMEDOUT, 0},
        {"one byte", VUSB_TRANSFER_SHORT, 1, 0, 1},
        {"none", VUSB_TRANSFER_SHORT, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int device = open_one_card();
        EXPECT_EQ(card_.version().value, 0x0105);
        EXPECT_EQ(card_.mode().value, 7);
        vusb_set_transfer_fault(device, kControlPipe, c.fault, 2, c.length);
        for (const core::Connection::Reply answer : {card_.version(), card_.mode()}) {
            EXPECT_FALSE(answer.ok());
            EXPECT_EQ(answer.result.error, c.error);
            EXPECT_EQ(answer.result.bytes, c.bytes);
        }
    }
}

// Channel three reports the bytes that arrived; bytes past them are left alone.
TEST_F(CoreTest, ChannelThreeCounts)
{
    const int device = open_one_card();
    uint8_t block[1000];
    std::memset(block, 0xEE, sizeof block);
    vusb_set_transfer_fault(device, KORVANE_ENDPOINT_DATA, VUSB_TRANSFER_SHORT, 1, 300);
    core::Transfer read = card_.read_channel3(block, sizeof block);
    EXPECT_EQ(read.bytes, 300);
    EXPECT_EQ(read.error, 0);
    EXPECT_FALSE(read.complete(sizeof block));
    EXPECT_EQ(block[300], 0xEE);
    read = card_.read_channel3(block, sizeof block);
    EXPECT_TRUE(read.complete(sizeof block));
    vusb_set_transfer_fault(device, KORVANE_ENDPOINT_DATA, VUSB_TRANSFER_TIMEOUT, 1, 0);
    read = card_.read_channel3(block, sizeof block);
    EXPECT_EQ(read.error, -ETIMEDOUT);
    EXPECT_EQ(read.bytes, 0);
}

// A message goes with its length byte first and comes back as the card's echo; the count of a
// reply never passes the length asked, whatever the USB layer reports.
TEST_F(CoreTest, ChannelTwoRoundTrip)
{
    const int device = open_one_card();
    const uint8_t message[] = {0x10, 0x20, 0x30};
    vusb_log_clear();
    const core::Transfer sent = card_.write_channel2(message, sizeof message);
    EXPECT_TRUE(sent.complete(4));
    ASSERT_EQ(vusb_log_count(), 1u);
    const vusb_call& write = *vusb_log_at(0);
    EXPECT_EQ(write.endpoint, KORVANE_ENDPOINT_WRITE);
    ASSERT_EQ(write.data_length, 4);
    EXPECT_EQ(std::vector<uint8_t>(write.data, write.data + 4), (std::vector<uint8_t>{3, 0x10, 0x20, 0x30}));

    uint8_t reply[8];
    std::memset(reply, 0xEE, sizeof reply);
    core::Transfer answer = card_.read_channel2(reply, 6);
    EXPECT_EQ(answer.bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), (std::vector<uint8_t>{3, 0x10, 0x20, 0x30, 0xEE}));
    answer = card_.read_channel2(reply, 6);
    EXPECT_EQ(answer.error, -ETIMEDOUT);  // each message is answered once

    ASSERT_TRUE(card_.write_channel2(message, sizeof message).complete(4));
    vusb_set_transfer_fault(device, KORVANE_ENDPOINT_REPLY, VUSB_TRANSFER_OVERCOUNT, 1, 300);
    std::memset(reply, 0xEE, sizeof reply);
    answer = card_.read_channel2(reply, 2);
    EXPECT_EQ(answer.bytes, 2);
    EXPECT_EQ(reply[2], 0xEE);

    const std::vector<uint8_t> longest(KORVANE_MESSAGE_SIZE, 0x5A);
    EXPECT_TRUE(card_.write_channel2(longest.data(), longest.size()).complete(KORVANE_FRAME_SIZE));
    vusb_log_clear();
    const std::vector<uint8_t> too_long(KORVANE_MESSAGE_SIZE + 1, 0x5A);
    EXPECT_EQ(card_.write_channel2(too_long.data(), too_long.size()).error, -EMSGSIZE);
    EXPECT_EQ(vusb_log_count(), 0u);
}

// A closed connection makes no USB call; closing releases interface 0 and closes the handle once,
// moved or not.
TEST_F(CoreTest, ConnectionLife)
{
    open_one_card();
    core::Connection moved = std::move(card_);
    EXPECT_FALSE(card_.is_open());
    EXPECT_TRUE(moved.is_open());
    vusb_log_clear();
    uint8_t block[16];
    EXPECT_EQ(card_.read_channel3(block, sizeof block).error, core::kNotOpen);
    EXPECT_EQ(card_.read_channel2(block, sizeof block).error, core::kNotOpen);
    EXPECT_EQ(card_.write_channel2(block, 1).error, core::kNotOpen);
    EXPECT_EQ(card_.version().result.error, core::kNotOpen);
    EXPECT_EQ(card_.set_mode(1, 2).error, core::kNotOpen);
    EXPECT_EQ(card_.close(), 0);
    EXPECT_EQ(vusb_log_count(), 0u);
    {
        core::Connection last = std::move(moved);
    }
    EXPECT_EQ(vusb_log_count_of("usb_release_interface"), 1u);
    EXPECT_EQ(vusb_log_count_of("usb_close"), 1u);
    EXPECT_EQ(moved.close(), 0);
    EXPECT_EQ(vusb_log_count_of("usb_close"), 1u);
}

TEST_F(CoreTest, SetModeCarriesItsSetting)
{
    open_one_card();
    vusb_log_clear();
    EXPECT_TRUE(card_.set_mode(0x1234, 0x0056).complete(0));
    ASSERT_EQ(vusb_log_count(), 1u);
    const vusb_call& call = *vusb_log_at(0);
    EXPECT_EQ(call.requesttype, KORVANE_REQUEST_TYPE_OUT);
    EXPECT_EQ(call.request, KORVANE_REQUEST_SET_MODE);
    EXPECT_EQ(call.value, 0x1234);
    EXPECT_EQ(call.index, 0x0056);
    EXPECT_EQ(call.size, 0);
}

}  // namespace
