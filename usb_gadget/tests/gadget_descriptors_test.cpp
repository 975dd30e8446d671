// SPDX-License-Identifier: MIT
// What the gadget writes to GadgetFS, against the card's one identity: the usbfs host's device
// node holds the same device descriptor and high-speed configuration, so the gadget shows the
// same card as the other transports.
#include "gadget_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "usb_identity.h"

namespace {

const std::vector<uint8_t> kAddresses = {0x02, 0x82, 0x83};

class GadgetFiles : public ::testing::Test {
protected:
    const korvane::simulated_card::UsbDescriptorSet descriptors_{korvane::simulated_card::korvane_card_identity(1)};
};

uint32_t tag_of(const std::vector<uint8_t>& bytes)
{
    uint32_t tag;
    std::memcpy(&tag, bytes.data(), sizeof tag);
    return tag;
}

unsigned total_length(const uint8_t* configuration) { return configuration[2] | configuration[3] << 8; }

TEST_F(GadgetFiles, DeviceFileHoldsBothSpeedsAndTheUsbfsHostsDescriptors)
{
    const std::vector<uint8_t> bytes = korvane::usb_gadget::device_file_bytes(descriptors_);
    ASSERT_GT(bytes.size(), 4u + 9u);
    EXPECT_EQ(tag_of(bytes), 0u);
    const uint8_t* full = bytes.data() + 4;
    // GadgetFS's checks: a configuration descriptor, a value, bit 7 set and no remote wake-up.
    EXPECT_EQ(full[0], 9);
    EXPECT_EQ(full[1], 2);
    EXPECT_NE(full[5], 0);
    EXPECT_EQ(full[7] & 0xA0, 0x80);
    const uint8_t* high = full + total_length(full);
    ASSERT_LE(high + 9 - bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    const uint8_t* device = high + total_length(high);
    ASSERT_EQ(device + 18 - bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));

    // The usbfs host's node: the device descriptor, then the configuration.
    const std::vector<uint8_t>& node = descriptors_.node_bytes();
    EXPECT_EQ(std::vector<uint8_t>(device, device + 18), std::vector<uint8_t>(node.begin(), node.begin() + 18));
    EXPECT_EQ(std::vector<uint8_t>(high, device), std::vector<uint8_t>(node.begin() + 18, node.end()));
    EXPECT_EQ(device[4], 0xFF);  // vendor-specific class
    // The full-speed configuration is what the usbfs host answers as the other speed's.
    const auto other = descriptors_.descriptor(7, 0, korvane::simulated_card::kLanguageUsEnglish);
    std::vector<uint8_t> expected_full(other.begin(), other.end());
    expected_full[1] = 2;
    EXPECT_EQ(std::vector<uint8_t>(full, high), expected_full);
}

TEST_F(GadgetFiles, EndpointFilesKeepTheCardsAddresses)
{
    for (uint8_t address : kAddresses) {
        const std::vector<uint8_t> bytes = korvane::usb_gadget::endpoint_file_bytes(descriptors_, address);
        ASSERT_EQ(bytes.size(), 4u + 7u + 7u) << int(address);
        EXPECT_EQ(tag_of(bytes), 1u);
        for (const auto& [at, packet] : {std::pair{4, 64}, std::pair{11, 512}}) {
            EXPECT_EQ(bytes[at], 7);
            EXPECT_EQ(bytes[at + 1], 5);
            EXPECT_EQ(bytes[at + 2], address);
            EXPECT_EQ(bytes[at + 3], 0x02) << "bulk";
            EXPECT_EQ(bytes[at + 4] | bytes[at + 5] << 8, packet);
        }
    }
    EXPECT_TRUE(korvane::usb_gadget::endpoint_file_bytes(descriptors_, 0x81).empty());
}

struct ControllerCase {
    const char* name;
    std::vector<std::string> endpoints;  // the files GadgetFS makes for the controller
    std::vector<std::string> expected;   // for 0x02, 0x82, 0x83
};

void PrintTo(const ControllerCase& c, std::ostream* os) { *os << c.name; }

class EndpointChoice : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(EndpointChoice, KeepsEachAddress)
{
    EXPECT_EQ(korvane::usb_gadget::choose_endpoint_files(kAddresses, GetParam().endpoints), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Controllers, EndpointChoice,
    ::testing::Values(
        // dummy_hcd: fixed endpoints with their number, direction and type, then configurable ones.
        ControllerCase{"DummyHcd",
            {"ep1in-bulk", "ep2out-bulk", "ep3in-iso", "ep4out-iso", "ep5in-int", "ep6in-bulk", "ep7out-bulk",
                "ep1out-bulk", "ep2in-bulk", "ep-aout", "ep-bin", "ep-cout", "ep-dout"},
            {"ep2out-bulk", "ep2in-bulk", "ep-bin"}},
        // dwc2 and musb boards: a number and a direction, any type.
        ControllerCase{
            "NumberedBoth", {"ep1in", "ep1out", "ep2in", "ep2out", "ep3in", "ep3out"}, {"ep2out", "ep2in", "ep3in"}},
        // net2280-like: only configurable endpoints, one a direction.
        ControllerCase{"OnlyConfigurable", {"ep-a", "ep-b", "ep-c"}, {"ep-a", "ep-b", "ep-c"}},
        ControllerCase{"NoBulkEndpointForThree", {"ep2out-bulk", "ep2in-bulk", "ep3in-iso", "ep3in-int", "ep-aout"},
            {"ep2out-bulk", "ep2in-bulk", ""}},
        ControllerCase{"WrongDirectionsOnly", {"ep2in", "ep2out", "ep3out", "ep-aout"}, {"ep2out", "ep2in", ""}}));

}  // namespace
