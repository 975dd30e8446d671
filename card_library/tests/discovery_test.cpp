// SPDX-License-Identifier: MIT
// Discovery (mivra_init), the device table and the card index of mivra_open.
#include <algorithm>

#include "korvane_fixture.h"

namespace korvane::core::testing {
namespace {

// Checks which devices mivra_init takes into its table and which slot mivra_open then reaches.
// Each test lays out busses and devices on the virtual USB layer, runs discovery, and opens by
// index; the device logged with usb_open tells which card a slot holds. The table has ten slots,
// is filled in bus order, and is rebuilt by each discovery, while an open connection lives on
// apart from it. An index past the table must fail without a USB call, so an empty log is checked
// as well as the result 1.
struct Device {
    uint16_t vendor;
    uint16_t product;
};
constexpr Device kCard{kVendor, kProduct};

struct TopologyCase {
    const char* name;
    // One inner list for each bus, in the order in which the busses are added.
    std::vector<std::vector<Device>> busses;
    // Which devices the slots hold, in slot order, as (bus, position on bus).
    std::vector<std::pair<int, int>> slots;
};

void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }

class TopologyTest : public KorvaneTest, public ::testing::WithParamInterface<TopologyCase> {};

// Each slot opens the device the case names, and the first index past the
// list opens nothing.
TEST_P(TopologyTest, TableHoldsTheCardsInBusOrder)
{
    const TopologyCase& c = GetParam();
    std::vector<std::vector<int>> ids;
    for (const auto& devices : c.busses) {
        const int bus = vusb_add_bus();
        ids.emplace_back();
        for (const Device& d : devices) ids.back().push_back(vusb_add_device(bus, d.vendor, d.product));
    }
    ASSERT_EQ(k().mivra_init(), c.slots.size());

    for (size_t slot = 0; slot < c.slots.size(); ++slot) {
        CallLog log;
        EXPECT_EQ(k().mivra_open(uint32_t(slot)), 0u) << "slot " << slot;
        const auto opens = log.of("usb_open");
        ASSERT_EQ(opens.size(), 1u) << log.describe();
        EXPECT_EQ(opens[0].device, ids[c.slots[slot].first][c.slots[slot].second]) << "slot " << slot;
        EXPECT_EQ(k().mivra_close(), 0);
    }
    CallLog log;
    EXPECT_EQ(k().mivra_open(uint32_t(c.slots.size())), 1u);
    EXPECT_TRUE(log.empty()) << log.describe();

    // Discovery writes nothing but the table: the first vendor request after
    // it still carries the zero wValue and wIndex of a freshly loaded library.
    if (c.slots.empty()) return;
    ASSERT_EQ(k().mivra_open(0), 0u);
    log.restart();
    EXPECT_EQ(k().mivra_set_mode(0), 0);
    const auto requests = log.of("usb_control_msg");
    ASSERT_EQ(requests.size(), 1u) << log.describe();
    EXPECT_EQ(requests[0].value, 0);
    EXPECT_EQ(requests[0].index, 0);
}

std::vector<Device> cards(int n) { return std::vector<Device>(size_t(n), kCard); }

INSTANTIATE_TEST_SUITE_P(Busses, TopologyTest,
    ::testing::Values(TopologyCase{"NoBus", {}, {}}, TopologyCase{"EmptyBusses", {{}, {}}, {}},
        TopologyCase{"TwoOnFirstBusOneOnSecond", {cards(2), cards(1)}, {{0, 0}, {0, 1}, {1, 0}}},
        TopologyCase{"EmptyBusFirst", {{}, cards(2)}, {{1, 0}, {1, 1}}},
        TopologyCase{"OtherIdsAreNotCards",
            {{{kVendor, 0x1001}, {kVendor, 0x0000}, {0x0427, kProduct}, {0x0000, kProduct}, {kProduct, kVendor}, kCard,
                 {0xFFFF, 0xFFFF}},
                {{kVendor, 0xFFFF}, kCard}},
            {{0, 5}, {1, 1}}},
        TopologyCase{"TwelveCardsFillTenSlots", {cards(4), cards(4), cards(4)},
            {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}},
        TopologyCase{"CardsOnTheBusAfterTheTenth", {cards(10), cards(3)},
            {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}},
        TopologyCase{"TenthCardMidBus", {cards(9), {{0x1234, 0x5678}, kCard, kCard}},
            {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DriverCase {
    const char* name;
    int record_present;
    int driver_major;
    // True only when there is a version record and its driver major is not -1.
    bool scans;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class DriverTest : public KorvaneTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverTest, UnavailableDriverGivesNoCardsAndNoBusScan)
{
    add_cards(vusb_add_bus(), 2);
    ASSERT_EQ(k().mivra_init(), 2u);  // a table that the next discovery must empty

    // Changed only after a good discovery, so the next one starts from a table with two cards in
    // it.
    vusb_set_version_record(GetParam().record_present, GetParam().driver_major);
    CallLog log;
    const uint32_t count = k().mivra_init();
    const size_t busses_scanned = log.of("usb_find_busses").size();
    const size_t devices_scanned = log.of("usb_find_devices").size();
    if (GetParam().scans) {
        EXPECT_EQ(count, 2u);
        // An available driver means one search for busses and one for devices in each discovery.
        EXPECT_EQ(busses_scanned, 1u) << log.describe();
        EXPECT_EQ(devices_scanned, 1u) << log.describe();
    } else {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(busses_scanned, 0u) << log.describe();
        EXPECT_EQ(devices_scanned, 0u) << log.describe();
        log.restart();
        // Slot 0 was filled by the first discovery. If the failed one left the table alone, this
        // open would reach a card.
        EXPECT_EQ(k().mivra_open(0), 1u) << "the earlier table must be gone";
        EXPECT_TRUE(log.empty()) << log.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(VersionRecord, DriverTest,
    ::testing::Values(DriverCase{"DriverPresent", 1, 1, true}, DriverCase{"DriverMajorMinusOne", 1, -1, false},
        DriverCase{"NoRecord", 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

using DiscoveryTest = KorvaneTest;

TEST_F(DiscoveryTest, ScanFindsBussesThenDevices)
{
    add_cards(vusb_add_bus(), 1);
    CallLog log;
    ASSERT_EQ(k().mivra_init(), 1u);
    // Kept in one vector, because the iterators below can only be compared within the same
    // container.
    const auto calls = log.functions();
    const auto busses = std::find(calls.begin(), calls.end(), "usb_find_busses");
    const auto devices = std::find(calls.begin(), calls.end(), "usb_find_devices");
    // Checked first, since a missing call gives end() and would make the order comparison
    // meaningless.
    ASSERT_NE(busses, calls.end()) << log.describe();
    ASSERT_NE(devices, calls.end()) << log.describe();
    EXPECT_LT(busses, devices);
    EXPECT_TRUE(log.of("usb_open").empty()) << "discovery opens no device";
}

TEST_F(DiscoveryTest, TwelveCardsLeaveAnOpenConnectionUsable)
{
    const int first = open_one_card();
    add_cards(0, 11);
    CallLog log;
    ASSERT_EQ(k().mivra_init(), 10u);
    EXPECT_TRUE(log.of("usb_close").empty()) << log.describe();
    EXPECT_TRUE(log.of("usb_release_interface").empty()) << log.describe();

    log.restart();
    vusb_set_firmware(first, 0x0105, 7);
    EXPECT_EQ(k().mivra_get_mode(), 7);
    uint8_t block[KORVANE_BLOCK_SIZE];
    EXPECT_EQ(k().mivra_read_channel3(sizeof block, block), 0);
    ASSERT_EQ(log.size(), 2u) << log.describe();
    EXPECT_EQ(log[0].device, first);
    EXPECT_EQ(log[1].device, first);
}

TEST_F(DiscoveryTest, RemovedCardShrinksTheTable)
{
    const std::vector<int> ids = add_cards(vusb_add_bus(), 3);
    ASSERT_EQ(k().mivra_init(), 3u);
    // Taking out the middle card moves the third from slot 2 to slot 1 at the next discovery. An
    // index noted before a discovery may therefore name another card, or none, after it.
    vusb_unplug(ids[1]);
    ASSERT_EQ(k().mivra_init(), 2u);

    CallLog log;
    EXPECT_EQ(k().mivra_open(2), 1u);
    EXPECT_TRUE(log.empty()) << log.describe();

    EXPECT_EQ(k().mivra_open(1), 0u);
    const auto opens = log.of("usb_open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].device, ids[2]) << "slot 1 is the card after the removed one";
}

TEST_F(DiscoveryTest, OpenBeforeAnyDiscoveryMakesNoUsbCall)
{
    add_cards(vusb_add_bus(), 2);
    CallLog log;
    EXPECT_EQ(k().mivra_open(0), 1u);
    // The low 8 bits are 0, so this asks for slot 0 again, which is still empty although two cards
    // are on the bus.
    EXPECT_EQ(k().mivra_open(0xFFFFFF00u), 1u);
    EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(DiscoveryTest, OutOfRangeIndexKeepsTheConnection)
{
    const int card = open_one_card();
    CallLog log;
    // One card fills only slot 0. The index must be checked before the old handle is given up,
    // unlike an open with a valid index, which closes the old connection first.
    EXPECT_EQ(k().mivra_open(1), 1u);
    EXPECT_TRUE(log.empty()) << log.describe();
    EXPECT_EQ(k().mivra_set_mode(0), 0);
    ASSERT_EQ(log.size(), 1u) << log.describe();
    EXPECT_EQ(log[0].device, card);
}

// The index is the low 8 bits of the argument, whatever the upper 24 hold;
// results never carry upper bits.
TEST_F(DiscoveryTest, IndexIsTheLowEightBitsOfTheArgument)
{
    const std::vector<int> ids = add_cards(vusb_add_bus(), 3);
    const uint32_t init = k().mivra_init();
    ASSERT_EQ(init, 3u);
    // Patterns for the upper 24 bits: none, the lowest of them, all, mixed, and the top bit alone.
    for (uint32_t upper : {0x00000000u, 0x00000100u, 0xFFFFFF00u, 0x5A5A5A00u, 0x80000000u}) {
        for (uint32_t low = 0; low < 256; ++low) {
            // 0x5A5A5A02 has low bits 2 and must open ids[2]; 0x00000103 has low bits 3, past the
            // three cards, and must fail without a call.
            const uint32_t argument = upper | low;
            CallLog log;
            const uint32_t result = k().mivra_open(argument);
            if (low < 3) {
                ASSERT_EQ(result, 0u) << std::hex << argument;
                const auto opens = log.of("usb_open");
                ASSERT_EQ(opens.size(), 1u) << log.describe();
                ASSERT_EQ(opens[0].device, ids[low]) << std::hex << argument;
                // Leaves no connection behind, so that the next open does not start by closing
                // this one.
                ASSERT_EQ(k().mivra_close(), 0);
            } else {
                ASSERT_EQ(result, 1u) << std::hex << argument;
                ASSERT_TRUE(log.empty()) << std::hex << argument << "\n" << log.describe();
            }
        }
    }
}

}  // namespace
}  // namespace korvane::core::testing
