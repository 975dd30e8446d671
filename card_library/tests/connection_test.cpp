// SPDX-License-Identifier: MIT
// Opening and closing the one connection, with every failure on the way.
#include "korvane_fixture.h"

namespace korvane::core::testing {
namespace {

using Calls = std::vector<std::string>;

struct OpenCloseCase {
    const char* name;
    vusb_fault fault;
    // False sets the fault to 0, so the Success row runs without a fault although it names one.
    bool fault_on;
    uint32_t open_result;
    // The exact sequence, ending with the call that fails: ConfigurationRefused lists two calls
    // because no claim may follow a refused configuration.
    Calls open_calls;
    bool connected;  // a handle is kept: exchanges run on it and close releases and closes it
    // Refers to usb_close alone. A failed release does not count, so ReleaseFailsOnClose has false
    // here.
    bool close_fails;
};

void PrintTo(const OpenCloseCase& c, std::ostream* os) { *os << c.name; }

class OpenCloseTest : public KorvaneTest, public ::testing::WithParamInterface<OpenCloseCase> {};

TEST_P(OpenCloseTest, OpenAndCloseFollowTheDevicesAnswers)
{
    const OpenCloseCase& c = GetParam();
    const int card = add_cards(vusb_add_bus(), 1).at(0);
    ASSERT_EQ(k().mivra_init(), 1u);
    vusb_set_fault(card, c.fault, c.fault_on ? 1 : 0);

    CallLog log;
    EXPECT_EQ(k().mivra_open(0), c.open_result);
    EXPECT_EQ(log.functions(), c.open_calls) << log.describe();
    int handle = 0;
    if (!c.open_calls.empty()) {
        EXPECT_EQ(log[0].device, card);
        handle = log[0].handle;
    }
    for (const vusb_call& call : log.of("usb_set_configuration")) EXPECT_EQ(call.configuration, 1);
    for (const vusb_call& call : log.of("usb_claim_interface")) EXPECT_EQ(call.interface, 0);
    if (c.connected) {
        ASSERT_NE(handle, 0) << "usb_open's handle is not in the log";
    }

    // The kept handle is the connection: an exchange goes out on it.
    log.restart();
    k().mivra_set_mode(0);
    if (c.connected) {
        ASSERT_EQ(log.size(), 1u) << log.describe();
        EXPECT_EQ(log[0].handle, handle);
    } else {
        EXPECT_TRUE(log.empty()) << log.describe();
    }

    log.restart();
    const int32_t closed = k().mivra_close();
    if (c.connected) {
        EXPECT_EQ(log.functions(), (Calls{"usb_release_interface", "usb_close"})) << log.describe();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].handle, handle);
        EXPECT_EQ(log[0].interface, 0);
        EXPECT_EQ(log[1].handle, handle);
        EXPECT_EQ(closed, log[1].result) << "mivra_close passes usb_close's result on";
        if (c.close_fails) {
            EXPECT_LT(closed, 0);
        } else {
            EXPECT_EQ(closed, 0);
        }
    } else {
        EXPECT_EQ(closed, 0);
        EXPECT_TRUE(log.empty()) << log.describe();
    }

    // Whatever the close reported, there is no connection afterwards.
    log.restart();
    EXPECT_EQ(k().mivra_set_mode(0), 1);
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty()) << log.describe();
}

// The order of an open that gets as far as the claim. ClaimRefused expects it as well, since the
// refused claim is the last call and is still logged.
const Calls kFullOpen{"usb_open", "usb_set_configuration", "usb_claim_interface"};

INSTANTIATE_TEST_SUITE_P(Faults, OpenCloseTest,
    ::testing::Values(OpenCloseCase{"Success", VUSB_FAULT_OPEN_NO_HANDLE, false, 0, kFullOpen, true, false},
        OpenCloseCase{"NoHandle", VUSB_FAULT_OPEN_NO_HANDLE, true, 1, {"usb_open"}, false, false},
        OpenCloseCase{
            "ConfigurationRefused", VUSB_FAULT_SET_CONFIG, true, 1, {"usb_open", "usb_set_configuration"}, true, false},
        OpenCloseCase{"ClaimRefused", VUSB_FAULT_CLAIM, true, 1, kFullOpen, true, false},
        OpenCloseCase{"ReleaseFailsOnClose", VUSB_FAULT_RELEASE, true, 0, kFullOpen, true, false},
        OpenCloseCase{"UsbCloseFails", VUSB_FAULT_CLOSE, true, 0, kFullOpen, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

using ConnectionTest = KorvaneTest;

TEST_F(ConnectionTest, SecondCloseMakesNoCall)
{
    open_one_card();
    ASSERT_EQ(k().mivra_close(), 0);
    // Started after the first close, so only the second one is measured.
    CallLog log;
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(ConnectionTest, CloseWithoutAnyOpenReturnsZero)
{
    CallLog log;
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty()) << log.describe();
}

// A second open releases and closes the handle it replaces before opening
// again, so that the new handle can claim interface 0 of the same card; one
// close afterwards closes only the second handle.
struct ReopenCase {
    const char* name;
    // Two cards are on the bus, so 0 opens the same card again and 1 opens the other.
    int second_index;
};

void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }

class ReopenTest : public KorvaneTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenTest, SecondOpenClosesTheFirstHandleBeforeOpening)
{
    const std::vector<int> ids = add_cards(vusb_add_bus(), 2);
    ASSERT_EQ(k().mivra_init(), 2u);
    CallLog log;
    ASSERT_EQ(k().mivra_open(0), 0u);
    const int first = log.of("usb_open").at(0).handle;

    log.restart();
    EXPECT_EQ(k().mivra_open(uint32_t(GetParam().second_index)), 0u);
    // An ASSERT, because the checks below index the five entries: 0 release, 1 close, 2 open, 3
    // configuration, 4 claim.
    ASSERT_EQ(log.functions(),
        (Calls{"usb_release_interface", "usb_close", "usb_open", "usb_set_configuration", "usb_claim_interface"}))
        << log.describe();
    EXPECT_EQ(log[0].handle, first);
    EXPECT_EQ(log[0].interface, 0);
    EXPECT_EQ(log[1].handle, first);
    EXPECT_EQ(log[2].device, ids[size_t(GetParam().second_index)]);
    const int second = log[2].handle;
    // Without different handle numbers the checks below could not tell the new connection from the
    // old one.
    EXPECT_NE(second, first);
    EXPECT_EQ(log[4].handle, second);
    EXPECT_EQ(log[4].result, 0) << "interface 0 must be free for the new handle";

    log.restart();
    EXPECT_EQ(k().mivra_get_mode(), 7);  // the card's default mode, over the new handle
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].handle, second);

    log.restart();
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_EQ(log.functions(), (Calls{"usb_release_interface", "usb_close"})) << log.describe();
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].handle, second);

    log.restart();
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty()) << log.describe();
}

INSTANTIATE_TEST_SUITE_P(Cards, ReopenTest, ::testing::Values(ReopenCase{"SameCard", 0}, ReopenCase{"OtherCard", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The handle a refused claim left behind holds no interface: its release
// fails, and the reopen must still close it and claim afresh.
TEST_F(ConnectionTest, ReopenAfterARefusedClaimClosesTheUnclaimedHandle)
{
    const int card = add_cards(vusb_add_bus(), 1).at(0);
    ASSERT_EQ(k().mivra_init(), 1u);
    vusb_set_fault(card, VUSB_FAULT_CLAIM, 1);
    CallLog log;
    ASSERT_EQ(k().mivra_open(0), 1u);
    const int first = log.of("usb_open").at(0).handle;

    // Cleared so that the second open can claim. The first handle still has no interface, which is
    // the state under test.
    vusb_set_fault(card, VUSB_FAULT_CLAIM, 0);
    log.restart();
    EXPECT_EQ(k().mivra_open(0), 0u);
    ASSERT_EQ(log.functions(),
        (Calls{"usb_release_interface", "usb_close", "usb_open", "usb_set_configuration", "usb_claim_interface"}))
        << log.describe();
    EXPECT_EQ(log[0].handle, first);
    EXPECT_LT(log[0].result, 0) << "nothing was claimed to release";
    EXPECT_EQ(log[1].handle, first);
    // The failed release must not stop the close, or the first handle would stay open.
    EXPECT_EQ(log[1].result, 0);
    EXPECT_NE(log[2].handle, first);
    EXPECT_EQ(log[4].result, 0);
}

// The old handle is closed before usb_open is tried, so a reopen that fails costs the caller the
// working connection as well; it is not restored.
TEST_F(ConnectionTest, ReopenThatGetsNoHandleLeavesNoConnection)
{
    const int card = open_one_card();
    vusb_set_fault(card, VUSB_FAULT_OPEN_NO_HANDLE, 1);
    CallLog log;
    EXPECT_EQ(k().mivra_open(0), 1u);
    EXPECT_EQ(log.functions(), (Calls{"usb_release_interface", "usb_close", "usb_open"})) << log.describe();

    log.restart();
    EXPECT_EQ(k().mivra_read_channel3(0, nullptr), 1);
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty()) << log.describe();
}

TEST_F(ConnectionTest, UnpluggedCardFailsEveryExchangeAndStillCloses)
{
    const int card = open_one_card();
    vusb_unplug(card);
    // Channel two frames start with their length byte, so a single 0 is a message without content.
    const std::vector<uint8_t> frame{0};
    uint8_t buffer[512];
    EXPECT_EQ(k().mivra_set_mode(0), 1);
    // The result is the mode itself, so failure shows as kModeWithoutReply, where the other
    // exchanges here return 1.
    EXPECT_EQ(k().mivra_get_mode(), kModeWithoutReply);
    EXPECT_EQ(k().mivra_write_channel(1, frame.data()), 1);
    EXPECT_EQ(k().mivra_read_channel(sizeof buffer, buffer), 1);
    EXPECT_EQ(k().mivra_read_channel3(sizeof buffer, buffer), 1);

    CallLog log;
    const int32_t closed = k().mivra_close();
    ASSERT_EQ(log.functions(), (Calls{"usb_release_interface", "usb_close"})) << log.describe();
    // No fixed value is expected of closing an unplugged card, only that usb_close's result is
    // passed on.
    EXPECT_EQ(closed, log[1].result);
    log.restart();
    EXPECT_EQ(k().mivra_close(), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(ConnectionTest, LibraryVersionIsSeventeenInEveryState)
{
    CallLog log;
    EXPECT_EQ(k().mivra_dll_version(), 17) << "fresh";
    EXPECT_TRUE(log.empty());
    const int card = add_cards(vusb_add_bus(), 1).at(0);
    ASSERT_EQ(k().mivra_init(), 1u);
    EXPECT_EQ(k().mivra_dll_version(), 17) << "after discovery";
    ASSERT_EQ(k().mivra_open(0), 0u);
    EXPECT_EQ(k().mivra_dll_version(), 17) << "connected";
    ASSERT_EQ(k().mivra_close(), 0);
    EXPECT_EQ(k().mivra_dll_version(), 17) << "after close";
    vusb_set_fault(card, VUSB_FAULT_CLAIM, 1);
    // With the claim refused the handle is kept, so this state differs from the closed one checked
    // before it.
    ASSERT_EQ(k().mivra_open(0), 1u);
    EXPECT_EQ(k().mivra_dll_version(), 17) << "after a failed open";
    // Drops the calls of discovery and the opens, so that the last check sees mivra_dll_version
    // alone.
    log.restart();
    EXPECT_EQ(k().mivra_dll_version(), 17);
    EXPECT_TRUE(log.empty()) << log.describe();
}

}  // namespace
}  // namespace korvane::core::testing
