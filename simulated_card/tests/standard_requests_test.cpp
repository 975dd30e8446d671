// SPDX-License-Identifier: MIT
// The standard requests both transports hand to the card model, on the
// card's own descriptor set.
#include "standard_requests.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <vector>

#include "card_model.h"
#include "usb_identity.h"

namespace {

using korvane::simulated_card::SetupPacket;

// One request and the answer device_control must give it. The list of expected bytes may be
// shorter than the result: ConfigurationWhole returns 39 bytes but lists the first 25, which end
// with the first endpoint descriptor.
struct RequestCase {
    // Becomes part of the gtest name, so it must be unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    SetupPacket setup;
    int expected_result;            // bytes of the data stage, or -EPIPE
    std::vector<uint8_t> expected;  // the first bytes of the data stage
};

// gtest finds this by argument-dependent lookup, so a failing case prints its name instead of the
// struct's raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class CardAnswers : public ::testing::TestWithParam<RequestCase> {};

// Each case builds its own descriptors, state and card, so no row can change another's answer. The
// state starts in configuration 1, which is why rows can address the interface and its endpoints
// without a SET_CONFIGURATION first.
TEST_P(CardAnswers, AsAHighSpeedVendorDevice)
{
    const RequestCase& c = GetParam();
    const korvane::simulated_card::UsbDescriptorSet descriptors(korvane::simulated_card::korvane_card_identity(7));
    korvane::simulated_card::UsbDeviceState state;
    korvane::simulated_card::CardModel card;
    // The four extra 0xEE bytes are a guard zone. StringCut asks for 4 bytes of a 16-byte string,
    // so bytes 4 to 7 must still be 0xEE afterwards.
    std::vector<uint8_t> data(c.setup.length + 4, 0xEE);
    // Fatal on a mismatch, since the bytes mean nothing once the count is wrong.
    ASSERT_EQ(
        korvane::simulated_card::device_control(descriptors, state, &card, c.setup, data.data()), c.expected_result);
    // Only the listed bytes are compared. A row must not list more than setup.length + 4 of them,
    // or this loop reads past the buffer.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(data[i], c.expected[i]) << "byte " << i;
    // Nothing is written past the length asked.
    for (size_t i = c.setup.length; i < data.size(); ++i) EXPECT_EQ(data[i], 0xEE) << "byte " << i;
}

// The direction bit, combined with a recipient in the rows: kIn | 1 asks the interface, kIn | 2 an
// endpoint. It must stay a compile-time constant, because the rows narrow the int result to
// uint8_t inside braces.
const uint8_t kIn = 0x80;
// Each setup reads request type, request, value, index, length. For GET_DESCRIPTOR (6) the value's
// high byte is the descriptor type and its low byte the index, so 0x0303 is string 3. That reply
// is 18 bytes: a 2-byte header and eight UTF-16 characters. Multi-byte fields are low byte first,
// so the endpoint's packet size of 0, 2 is 512, against 64, 0 at the other speed.
INSTANTIATE_TEST_SUITE_P(Requests, CardAnswers,
    ::testing::Values(RequestCase{"DeviceDescriptor", {kIn, 6, 0x0100, 0, 18}, 18,
                          {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x26, 0x04, 0x00, 0x10, 0x00, 0x01, 1, 2, 3, 1}},
        RequestCase{"DeviceDescriptorFirstPacket", {kIn, 6, 0x0100, 0, 8}, 8, {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64}},
        RequestCase{"ConfigurationCutToTheHeader", {kIn, 6, 0x0200, 0, 9}, 9, {9, 2, 39, 0, 1, 1, 0, 0x80, 250}},
        RequestCase{"ConfigurationWhole", {kIn, 6, 0x0200, 0, 255}, 39,
            {9, 2, 39, 0, 1, 1, 0, 0x80, 250, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0, 7, 5, 0x02, 2, 0, 2, 0}},
        RequestCase{"NoSecondConfiguration", {kIn, 6, 0x0201, 0, 9}, -EPIPE, {}},
        RequestCase{"LanguageTable", {kIn, 6, 0x0300, 0, 255}, 4, {4, 3, 0x09, 0x04}},
        RequestCase{"SerialOfCardSeven", {kIn, 6, 0x0303, 0x0409, 255}, 18,
            {18, 3, 'K', 0, 'V', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '7', 0}},
        RequestCase{"StringCut", {kIn, 6, 0x0301, 0x0409, 4}, 4, {16, 3, 'K', 0}},
        RequestCase{"StringInAnotherLanguage", {kIn, 6, 0x0302, 0x0407, 255}, -EPIPE, {}},
        RequestCase{"NoFourthString", {kIn, 6, 0x0304, 0x0409, 255}, -EPIPE, {}},
        RequestCase{"DeviceQualifier", {kIn, 6, 0x0600, 0, 10}, 10, {10, 6, 0x00, 0x02, 0xFF, 0, 0, 64, 1, 0}},
        RequestCase{"OtherSpeedBulkPacketsOf64", {kIn, 6, 0x0700, 0, 39}, 39,
            {9, 7, 39, 0, 1, 1, 0, 0x80, 250, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0, 7, 5, 0x02, 2, 64, 0, 0}},
        RequestCase{"DebugDescriptorStalls", {kIn, 6, 0x0A00, 0, 4}, -EPIPE, {}},
        RequestCase{"DescriptorToTheInterfaceStalls", {kIn | 1, 6, 0x0100, 0, 18}, -EPIPE, {}},
        RequestCase{"DeviceStatusBusPowered", {kIn, 0, 0, 0, 2}, 2, {0, 0}},
        RequestCase{"InterfaceStatus", {kIn | 1, 0, 0, 0, 2}, 2, {0, 0}},
        RequestCase{"NoInterfaceOne", {kIn | 1, 0, 0, 1, 2}, -EPIPE, {}},
        RequestCase{"EndpointStatus", {kIn | 2, 0, 0, 0x83, 2}, 2, {0, 0}},
        RequestCase{"NoEndpoint0x81", {kIn | 2, 0, 0, 0x81, 2}, -EPIPE, {}},
        RequestCase{"StatusSentOutStalls", {0, 0, 0, 0, 0}, -EPIPE, {}},
        RequestCase{"Configuration", {kIn, 8, 0, 0, 1}, 1, {1}},
        RequestCase{"AlternateSetting", {kIn | 1, 10, 0, 0, 1}, 1, {0}},
        RequestCase{"NoConfigurationTwo", {0, 9, 2, 0, 0}, -EPIPE, {}},
        RequestCase{"NoAlternateSettingOne", {1, 11, 1, 0, 0}, -EPIPE, {}},
        RequestCase{"NoRemoteWakeUp", {0, 3, 1, 0, 0}, -EPIPE, {}},
        RequestCase{"SetAddressStalls", {0, 5, 9, 0, 0}, -EPIPE, {}},
        RequestCase{"VendorVersion", {0xC0, 0x0C, 0, 0, 3}, 3, {0, 0x05, 0x01}},
        RequestCase{"UnknownVendorRequest", {0xC0, 0x55, 0, 0, 2}, -EPIPE, {}},
        RequestCase{"ClassRequestStalls", {0xA1, 0x01, 0, 0, 2}, -EPIPE, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One state is carried through the whole test, so the order of the steps matters. The card is null
// because only standard requests are sent, and those never reach it.
TEST(CardHalts, SetFeatureHaltsAnEndpointUntilClearFeature)
{
    const korvane::simulated_card::UsbDescriptorSet descriptors(korvane::simulated_card::korvane_card_identity(1));
    korvane::simulated_card::UsbDeviceState state;
    uint8_t status[2];
    // Asks GET_STATUS of an endpoint and gives its halt bit, or -1 when the request stalls, so a
    // missing endpoint differs from one that is not halted.
    auto endpoint_status = [&](uint16_t endpoint) {
        const int n =
            korvane::simulated_card::device_control(descriptors, state, nullptr, {kIn | 2, 0, 0, endpoint, 2}, status);
        // The status buffer is shared by all calls; without the count check a stall would return
        // the previous answer.
        return n == 2 ? status[0] : -1;
    };
    // SET_FEATURE (3) to an endpoint (2) with value 0, ENDPOINT_HALT. There is no data stage, so
    // the data pointer may be null.
    EXPECT_EQ(korvane::simulated_card::device_control(descriptors, state, nullptr, {2, 3, 0, 0x83, 0}, nullptr), 0);
    EXPECT_TRUE(state.halted(0x83));
    EXPECT_FALSE(state.halted(0x03)) << "the other direction of number 3";
    EXPECT_FALSE(state.halted(0x82));
    EXPECT_EQ(endpoint_status(0x83), 1);
    // A halt on the control pipe lasts only as long as its request.
    EXPECT_EQ(korvane::simulated_card::device_control(descriptors, state, nullptr, {2, 3, 0, 0x00, 0}, nullptr), 0);
    EXPECT_EQ(endpoint_status(0x00), 0);
    EXPECT_EQ(korvane::simulated_card::device_control(descriptors, state, nullptr, {2, 1, 0, 0x83, 0}, nullptr), 0);
    EXPECT_EQ(endpoint_status(0x83), 0);
    // SET_CONFIGURATION resets every endpoint; unconfigured, only the control pipe is there.
    EXPECT_EQ(korvane::simulated_card::device_control(descriptors, state, nullptr, {2, 3, 0, 0x02, 0}, nullptr), 0);
    // Configuration 0 is the address state; selecting it also clears the halt just set on 0x02.
    EXPECT_EQ(korvane::simulated_card::device_control(descriptors, state, nullptr, {0, 9, 0, 0, 0}, nullptr), 0);
    EXPECT_FALSE(state.halted(0x02));
    // The halt bit is already clear here, so the -1 comes from the endpoint not existing while
    // unconfigured.
    EXPECT_EQ(endpoint_status(0x02), -1);
    EXPECT_EQ(endpoint_status(0x00), 0);
    // GET_INTERFACE stalls too, as the interface exists only in a configuration.
    EXPECT_EQ(
        korvane::simulated_card::device_control(descriptors, state, nullptr, {kIn | 1, 10, 0, 0, 1}, status), -EPIPE);
}

TEST(CardIdentity, EveryCardHasItsOwnSerialAndTheSameDescriptorsOtherwise)
{
    const korvane::simulated_card::UsbDescriptorSet first(korvane::simulated_card::korvane_card_identity(1));
    const korvane::simulated_card::UsbDescriptorSet second(korvane::simulated_card::korvane_card_identity(2));
    EXPECT_EQ(first.identity().serial, "KV000001");
    EXPECT_EQ(second.identity().serial, "KV000002");
    // The serial is a string descriptor, and the device descriptor holds only its index (3), so
    // different serials leave these bytes equal.
    EXPECT_EQ(first.node_bytes(), second.node_bytes());
    // The device descriptor, then the configuration: 9 + 9 + 3 * 7 = 39 for its header, one
    // interface and three endpoints.
    EXPECT_EQ(first.node_bytes().size(), 18u + 39u);
    ASSERT_EQ(first.interfaces().size(), 1u);
    EXPECT_EQ(first.interfaces()[0].endpoints.size(), 3u);
    EXPECT_TRUE(first.has_endpoint(0x83));
    EXPECT_FALSE(first.has_endpoint(0x03));
}

}  // namespace

// A control transfer under the fault armed on the control pipe, as every transport (the usbfs
// host's URBs, the gadget's endpoint 0) shows it.
struct FaultCase {
    const char* name;
    korvane::simulated_card::TransferFault fault;
    SetupPacket setup;
    int expected_result;            // bytes moved, -EPIPE, or kNoAnswer
    std::vector<uint8_t> expected;  // the data stage (IN) as the host reads it
    // kSetMode sends 5, so 5 shows that the request reached the card and 0 that it did not.
    uint8_t mode_value;             // what 0x3D left in the card (OUT cases)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ControlUnderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ControlUnderFault, AsTheHostSeesIt)
{
    const FaultCase& c = GetParam();
    const korvane::simulated_card::UsbDescriptorSet descriptors(korvane::simulated_card::korvane_card_identity(1));
    korvane::simulated_card::UsbDeviceState state;
    korvane::simulated_card::CardModel card;
    std::vector<uint8_t> data(c.setup.length, 0xEE);
    // For a timeout or stall fault control_with_fault returns before it calls this lambda, so the
    // card sees nothing. For a short IN, the lambda gets the reduced length.
    EXPECT_EQ(korvane::simulated_card::control_with_fault(c.fault, c.setup, data.data(),
                  [&](const SetupPacket& asked, uint8_t* bytes) {
                      return korvane::simulated_card::device_control(descriptors, state, &card, asked, bytes);
                  }),
        c.expected_result);
    // Keeps only the bytes the host would count as received; what lies beyond them in the buffer
    // is not checked.
    data.resize(c.expected.size());
    EXPECT_EQ(data, c.expected);
    EXPECT_EQ(card.last_set_mode_value(), c.mode_value);
}

using korvane::simulated_card::FaultKind;
const SetupPacket kVersion{0xC0, 0x0C, 0, 0, 3};
const SetupPacket kSetMode{0x40, 0x3D, 5, 0, 0};
// Short to 2 turns the 3-byte version request into one for 2 bytes. Corrupt flips the last byte,
// 0x01 to 0xFE, but leaves a stall as -EPIPE. Short does not touch the length of an OUT request,
// so the mode still arrives.
INSTANTIATE_TEST_SUITE_P(Faults, ControlUnderFault,
    ::testing::Values(FaultCase{"None", {}, kVersion, 3, {0x00, 0x05, 0x01}, 0},
        FaultCase{
            "TimeoutLeavesItUnanswered", {FaultKind::Timeout}, kVersion, korvane::simulated_card::kNoAnswer, {}, 0},
        FaultCase{
            "TimeoutTellsTheCardNothing", {FaultKind::Timeout}, kSetMode, korvane::simulated_card::kNoAnswer, {}, 0},
        FaultCase{"StallTellsTheCardNothing", {FaultKind::Stall}, kSetMode, -EPIPE, {}, 0},
        FaultCase{"ShortCutsTheDataStage", {FaultKind::Short, 2}, kVersion, 2, {0x00, 0x05}, 0},
        FaultCase{"ShortLeavesAnOutRequestWhole", {FaultKind::Short, 0}, kSetMode, 0, {}, 5},
        FaultCase{"CorruptInvertsTheLastByte", {FaultKind::Corrupt}, kVersion, 3, {0x00, 0x05, 0xFE}, 0},
        FaultCase{"UnknownRequestStillStalls", {FaultKind::Corrupt}, {0xC0, 0x55, 0, 0, 4}, -EPIPE, {}, 0}));
