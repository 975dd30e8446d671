// SPDX-License-Identifier: MIT
// The virtual libusb through its usb.h entry points, set up with vusb_*.
#include <usb.h>

#include "vusb_control.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Drives the virtual libusb as an application would: vusb_* calls build busses, plant faults and
// read the log, and the return codes and records of the usb_* calls are checked against them. The
// bus, faults, signal, pacing and log are shared by the whole process, so the fixture resets them
// around every test. A test adds busses and devices, finds busses, then devices, and then opens
// and claims. Two tables run the fault cases, one for calls on a handle or device and one for
// transfers on an endpoint.
constexpr uint16_t kVendor = 0x0426;
constexpr uint16_t kProduct = 0x1000;

// Follows the next links from the head, so the vector keeps list order and an empty bus gives an
// empty vector. The pointers are the library's own records, which lets tests compare them by
// identity across rescans. The bus must not be null.
std::vector<struct usb_device*> listed_devices(struct usb_bus* bus)
{
    std::vector<struct usb_device*> out;
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next) out.push_back(dev);
    return out;
}

class VirtualUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come before usb_init: any vusb_* call stops usb_init from building the
        // demo bus out of the environment, which would add cards no test asked for.
        vusb_reset();
        usb_init();
    }
    // Tests leave pacing, the signal and planted faults as they set them and count on this reset
    // to undo it.
    void TearDown() override { vusb_reset(); }

    // One bus with `count` Korvane cards, found; returns their records.
    static std::vector<struct usb_device*> cards(int count)
    {
        // Device numbers start at 0 after the reset in SetUp, so entry i of the result is device i
        // in later vusb_unplug and vusb_set_fault calls. That holds while the test has added no
        // bus or device of its own before.
        const int bus = vusb_add_bus();
        for (int i = 0; i < count; ++i) vusb_add_device(bus, kVendor, kProduct);
        // Busses come first because usb_find_devices looks at busses already found; the other way
        // round the list would be empty.
        usb_find_busses();
        usb_find_devices();
        return listed_devices(usb_get_busses());
    }

    // Configures before claiming, the order libusb 0.1 programs use. The checks are EXPECT because
    // GoogleTest's ASSERT macros need a function returning void, so a failed open is reported and
    // the null handle still goes back to the caller.
    static usb_dev_handle* open_claimed(struct usb_device* dev)
    {
        usb_dev_handle* h = usb_open(dev);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(usb_set_configuration(h, 1), 0);
        EXPECT_EQ(usb_claim_interface(h, 0), 0);
        return h;
    }

    static const vusb_call& last_call()
    {
        // With an empty log this index lies outside it and vusb_log_at gives null. The failure is
        // then recorded and the zeroed static record returned, so the reference stays valid after
        // the call.
        const vusb_call* call = vusb_log_at(vusb_log_count() - 1);
        EXPECT_NE(call, nullptr);
        static const vusb_call none = {};
        return call ? *call : none;
    }
};

TEST_F(VirtualUsb, BusListsKeepInsertionOrderCountChangesAndKeepDepartedRecords)
{
    const int bus0 = vusb_add_bus();
    const int bus1 = vusb_add_bus();
    const int card0 = vusb_add_device(bus0, kVendor, kProduct);
    const int other = vusb_add_device(bus1, 0x1234, 0x5678);
    const int card1 = vusb_add_device(bus0, kVendor, kProduct);
    // Only busses 0 and 1 exist, so bus 7 is refused with -1.
    EXPECT_EQ(vusb_add_device(7, kVendor, kProduct), -1);
    // Busses and devices are numbered apart, each from 0, and device numbers run across busses:
    // the device on the second bus is 1 and the next card, back on the first bus, is 2.
    EXPECT_EQ((std::vector<int>{bus0, bus1, card0, other, card1}), (std::vector<int>{0, 1, 0, 1, 2}));

    EXPECT_EQ(usb_find_devices(), 0) << "devices of busses not found yet";
    // Both find calls return the number of changes since the last such call, not a total, so
    // repeating one at once gives 0.
    EXPECT_EQ(usb_find_busses(), 2);
    EXPECT_EQ(usb_find_busses(), 0);
    EXPECT_EQ(usb_find_devices(), 3);
    EXPECT_EQ(usb_find_devices(), 0);

    struct usb_bus* first = usb_get_busses();
#if !defined(_WIN32)  // libusb-win32 exports no usb_busses variable, only usb_get_busses()
    ASSERT_EQ(first, usb_busses);
#endif
    ASSERT_NE(first, nullptr);
    struct usb_bus* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(second->prev, first);
    // Directory names count from 1 while vusb bus numbers count from 0: bus 0 is "001" at location
    // 1.
    EXPECT_STREQ(first->dirname, "001");
    EXPECT_STREQ(second->dirname, "002");
    EXPECT_EQ(first->location, 1u);

    const std::vector<struct usb_device*> on_first = listed_devices(first);
    const std::vector<struct usb_device*> on_second = listed_devices(second);
    ASSERT_EQ(on_first.size(), 2u);
    ASSERT_EQ(on_second.size(), 1u);
    EXPECT_STREQ(on_first[0]->filename, "001");
    // File names are numbered within their bus: this card is device 2 to vusb_* but the second on
    // its bus, hence "002".
    EXPECT_STREQ(on_first[1]->filename, "002");
    EXPECT_EQ(on_first[1]->prev, on_first[0]);
    EXPECT_EQ(on_second[0]->descriptor.idVendor, 0x1234);
    EXPECT_EQ(on_second[0]->descriptor.idProduct, 0x5678);

    const struct usb_device* card = on_first[0];
    EXPECT_EQ(card->bus, first);
    EXPECT_EQ(card->devnum, 1);
    EXPECT_EQ(card->descriptor.idVendor, kVendor);
    EXPECT_EQ(card->descriptor.idProduct, kProduct);
    EXPECT_EQ(card->descriptor.bNumConfigurations, 1);
    ASSERT_NE(card->config, nullptr);
    EXPECT_EQ(card->config->bConfigurationValue, 1);
    ASSERT_EQ(card->config->bNumInterfaces, 1);
    ASSERT_EQ(card->config->interface->num_altsetting, 1);
    const struct usb_interface_descriptor& alt = card->config->interface->altsetting[0];
    EXPECT_EQ(alt.bInterfaceNumber, 0);
    ASSERT_EQ(alt.bNumEndpoints, 3);
    // Bit 0x80 marks the direction towards the host, so 0x02 and 0x82 are two endpoints that share
    // the number 2.
    const uint8_t addresses[] = {0x02, 0x82, 0x83};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(alt.endpoint[i].bEndpointAddress, addresses[i]);
        // The mask drops the other attribute bits and leaves the transfer type.
        EXPECT_EQ(alt.endpoint[i].bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_BULK);
        EXPECT_EQ(alt.endpoint[i].wMaxPacketSize, 512);
    }

    // A departed device leaves the list; its record stays readable and
    // opens nothing.
    struct usb_device* departed = on_first[0];
    vusb_unplug(card0);
    // A departure counts as a change just as an arrival does.
    EXPECT_EQ(usb_find_devices(), 1);
    // The card that stayed keeps its old record, so pointers to it survive a rescan.
    EXPECT_EQ(listed_devices(first), std::vector<struct usb_device*>{on_first[1]});
    EXPECT_STREQ(departed->filename, "001");
    EXPECT_EQ(usb_open(departed), nullptr);

    // Back in, it is a new arrival: last on its bus, a new number and record.
    vusb_replug(card0);
    // One change and not two, since the departure was already counted by the scan before.
    EXPECT_EQ(usb_find_devices(), 1);
    const std::vector<struct usb_device*> after = listed_devices(first);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], on_first[1]);
    EXPECT_NE(after[1], departed);
    // The freed number 001 is not handed out again; the count goes on from 002.
    EXPECT_STREQ(after[1]->filename, "003");
    EXPECT_EQ(usb_open(departed), nullptr);
    EXPECT_NE(usb_open(after[1]), nullptr);
}

TEST_F(VirtualUsb, InterfaceZeroBelongsToOneHandleAtATime)
{
    struct usb_device* dev = cards(1)[0];
    usb_dev_handle* first = usb_open(dev);
    usb_dev_handle* second = usb_open(dev);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(usb_device(first), dev);
    char buffer[64];

    // The card has a single configuration, with value 1, so 2 is refused.
    EXPECT_EQ(usb_set_configuration(first, 2), -EINVAL);
    EXPECT_EQ(usb_set_configuration(first, 1), 0);
    EXPECT_EQ(usb_claim_interface(first, 1), -ENOENT);
    EXPECT_EQ(usb_claim_interface(first, 0), 0);
    EXPECT_EQ(usb_claim_interface(first, 0), 0) << "claiming again is harmless";
    EXPECT_EQ(usb_claim_interface(second, 0), -EBUSY);
    // A transfer from a handle without the claim is refused like a claim would be, as long as
    // another handle holds the interface.
    EXPECT_EQ(usb_bulk_read(second, 0x83, buffer, 64, 100), -EBUSY);
    // A handle that does not hold the claim cannot release it. The read on the next line shows
    // that the owner's claim is untouched.
    EXPECT_EQ(usb_release_interface(second, 0), -EINVAL);
    EXPECT_EQ(usb_bulk_read(first, 0x83, buffer, 64, 100), 64);

    EXPECT_EQ(usb_release_interface(first, 0), 0);
    EXPECT_EQ(usb_claim_interface(second, 0), 0);
    EXPECT_EQ(usb_claim_interface(first, 0), -EBUSY);
    // Closed without a release first, so the claim that follows succeeds only if usb_close gives
    // the interface up itself.
    EXPECT_EQ(usb_close(second), 0);
    EXPECT_EQ(usb_claim_interface(first, 0), 0) << "closing did not drop the claim";

    // A transfer on an unclaimed interface claims it, as usbfs does.
    EXPECT_EQ(usb_release_interface(first, 0), 0);
    usb_dev_handle* third = usb_open(dev);
    EXPECT_EQ(usb_bulk_read(third, 0x83, buffer, 64, 100), 64);
    // The third handle never called usb_claim_interface; its read alone took the interface.
    EXPECT_EQ(usb_claim_interface(first, 0), -EBUSY);
}

TEST_F(VirtualUsb, HandlesEndWithUnplugAndClose)
{
    const std::vector<struct usb_device*> found = cards(2);
    usb_dev_handle* unplugged = open_claimed(found[0]);
    usb_dev_handle* neighbour = open_claimed(found[1]);
    // A well-formed message: byte 0 holds the number of bytes after it, here 1, so two bytes are
    // sent. The -ENODEV below therefore comes from the unplug and not from the data.
    char buffer[8] = {1, 'x'};

    // No rescan follows before the calls below, so the handle must die at the unplug itself and
    // not when the lists are next refreshed.
    vusb_unplug(0);
    EXPECT_EQ(usb_control_msg(unplugged, 0xC0, 0x0C, 0, 0, buffer, 3, 100), -ENODEV);
    EXPECT_EQ(usb_bulk_write(unplugged, 0x02, buffer, 2, 100), -ENODEV);
    EXPECT_EQ(usb_bulk_read(unplugged, 0x83, buffer, 8, 100), -ENODEV);
    EXPECT_EQ(usb_claim_interface(unplugged, 0), -ENODEV);
    EXPECT_EQ(usb_bulk_read(neighbour, 0x83, buffer, 8, 100), 8) << "unplug reached another device";

    // The replugged device is new: the old handle stays dead.
    vusb_replug(0);
    // The rescan gives the replugged device its new record, which back() finds because arrivals go
    // to the end of the bus.
    usb_find_devices();
    EXPECT_EQ(usb_bulk_read(unplugged, 0x83, buffer, 8, 100), -ENODEV);
    usb_dev_handle* fresh = usb_open(listed_devices(usb_get_busses()).back());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(usb_claim_interface(fresh, 0), 0) << "the dead handle still holds the claim";
    EXPECT_EQ(usb_bulk_read(fresh, 0x83, buffer, 8, 100), 8);

    EXPECT_EQ(usb_close(neighbour), 0);
    // A closed handle is used again on purpose: the virtual bus still recognises it and answers
    // -ENODEV, while a second close gives -EBADF.
    EXPECT_EQ(usb_bulk_read(neighbour, 0x83, buffer, 8, 100), -ENODEV);
    EXPECT_EQ(usb_control_msg(neighbour, 0xC0, 0x0C, 0, 0, buffer, 3, 100), -ENODEV);
    EXPECT_EQ(usb_close(neighbour), -EBADF);
    // An unplugged handle still has to be closed, and its first close succeeds.
    EXPECT_EQ(usb_close(unplugged), 0);
}

// One fault and the call it should break. The call is a plain function pointer, so the lambdas in
// the table can capture nothing and must open their own handle from the device they get.
struct DeviceFaultCase {
    const char* name;
    vusb_fault fault;
    int faulted_result;
    int (*call)(struct usb_device* dev);  // 0 on success
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would print the bytes of the struct.
void PrintTo(const DeviceFaultCase& c, std::ostream* os) { *os << c.name; }

// Adds WithParamInterface and not TestWithParam, because VirtualUsb already derives from
// ::testing::Test and a second such base would be ambiguous.
class DeviceFaults : public VirtualUsb, public ::testing::WithParamInterface<DeviceFaultCase> {};

// Each fault hits only its call and only its device, and goes away when
// turned off.
TEST_P(DeviceFaults, HitTheirCallOnTheirDeviceOnly)
{
    const DeviceFaultCase& c = GetParam();
    const std::vector<struct usb_device*> found = cards(2);
    vusb_set_fault(0, c.fault, 1);
    EXPECT_EQ(c.call(found[0]), c.faulted_result);
    // Runs while the fault on device 0 is still set, which is what shows that the neighbour is
    // spared.
    EXPECT_EQ(c.call(found[1]), 0);
    vusb_set_fault(0, c.fault, 0);
    EXPECT_EQ(c.call(found[0]), 0);
}

// The last argument names the instances after the cases, so case names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(VirtualUsb, DeviceFaults,
    ::testing::Values(DeviceFaultCase{"Open", VUSB_FAULT_OPEN_NO_HANDLE, -1,
                          [](struct usb_device* dev) { return usb_open(dev) ? 0 : -1; }},
        DeviceFaultCase{"SetConfiguration", VUSB_FAULT_SET_CONFIG, -EBUSY,
            [](struct usb_device* dev) { return usb_set_configuration(usb_open(dev), 1); }},
        DeviceFaultCase{"Claim", VUSB_FAULT_CLAIM, -EBUSY,
            [](struct usb_device* dev) {
                usb_dev_handle* h = usb_open(dev);
                // The result is stored before the close, so the claim is given up again and the
                // value under test is still the one returned.
                const int result = usb_claim_interface(h, 0);
                usb_close(h);
                return result;
            }},
        DeviceFaultCase{"Release", VUSB_FAULT_RELEASE, -ENOENT,
            [](struct usb_device* dev) {
                usb_dev_handle* h = usb_open(dev);
                // Claimed first because a release by a handle without the claim can give -EINVAL,
                // and the runs without the fault must give 0.
                usb_claim_interface(h, 0);
                const int result = usb_release_interface(h, 0);
                usb_close(h);
                return result;
            }},
        DeviceFaultCase{"Close", VUSB_FAULT_CLOSE, -EIO,
            [](struct usb_device* dev) {
                usb_dev_handle* h = usb_open(dev);
                usb_claim_interface(h, 0);
                return usb_close(h);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualUsb, FailedCloseStillFreesTheHandle)
{
    struct usb_device* dev = cards(1)[0];
    usb_dev_handle* h = open_claimed(dev);
    vusb_set_fault(0, VUSB_FAULT_CLOSE, 1);
    EXPECT_EQ(usb_close(h), -EIO);
    char buffer[8];
    // The same answer as after a close that worked: -EIO reports the error but does not keep the
    // handle open.
    EXPECT_EQ(usb_bulk_read(h, 0x83, buffer, 8, 100), -ENODEV);
    EXPECT_EQ(usb_claim_interface(usb_open(dev), 0), 0) << "the failed close kept the claim";
}

// One planted fault and the results expected from the transfers that follow. The faulted and the
// used endpoint are separate fields, so a case can also show that a fault leaves another endpoint
// alone.
struct TransferFaultCase {
    const char* name;
    int fault_endpoint;
    vusb_transfer_fault fault;
    // How many transfers the fault hits; -1 keeps it on until it is cleared.
    int count;
    // The byte count the transfer reports under a short or overcount fault; the other cases pass
    // 0.
    int length;
    int transfer_endpoint;     // 0: a version request on the control pipe
    std::vector<int> results;  // of successive transfers while the fault is set
    // Last and defaulted, so a case may leave it out and have its fault start at once.
    int after = 0;             // transfers let through before the fault starts
};

void PrintTo(const TransferFaultCase& c, std::ostream* os) { *os << c.name; }

class TransferFaults : public VirtualUsb, public ::testing::WithParamInterface<TransferFaultCase> {};

// The counter signal shows whether a transfer reached the card: a failed
// read must not consume the stream, a short one consumes only what moved.
TEST_P(TransferFaults, HitTheNextTransfersOfTheirEndpoint)
{
    const TransferFaultCase& c = GetParam();
    usb_dev_handle* h = open_claimed(cards(1)[0]);
    // Selects the counter signal, in which byte n of the stream has the value n & 0xFF, so the
    // first byte of a read tells where in the stream it began.
    vusb_set_signal(1);
    vusb_set_transfer_fault_after(0, c.fault_endpoint, c.after, c.fault, c.count, c.length);

    // Length byte 4 and four characters, so a full write or echo moves 5 bytes.
    const char message[] = {4, 'p', 'i', 'n', 'g'};
    // Bytes taken from the stream so far. The lambda captures it by reference, so it carries over
    // from one transfer to the next.
    unsigned stream = 0;
    auto transfer = [&](int endpoint) {
        char buffer[64] = {};
        switch (endpoint) {
        case 0:
            return usb_control_msg(h, 0xC0, 0x0C, 0, 0, buffer, 3, 100);
        case 0x02:
            return usb_bulk_write(h, 0x02, message, sizeof message, 100);
        case 0x82:
            // Channel two has something to read only after a message was sent, so every 0x82 read
            // is preceded by its own write. A fault on 0x82 must not touch that write to 0x02.
            EXPECT_EQ(usb_bulk_write(h, 0x02, message, sizeof message, 100), 5);
            return usb_bulk_read(h, 0x82, buffer, sizeof buffer, 100);
        default: {
            const int result = usb_bulk_read(h, 0x83, buffer, sizeof buffer, 100);
            // Errors are negative and must not move the expected position. In "ErrorAfterTwo" the
            // results 64, 64, -EIO, 64 mean the last read has to start at byte 128.
            if (result > 0) {
                // The cast matters where char is signed: a sample of 128 would otherwise compare
                // as -128. In "ShortRead" the first read moves 10 bytes, so the next must begin
                // with the value 10.
                EXPECT_EQ(static_cast<uint8_t>(buffer[0]), stream & 0xFF) << "stream out of step";
                stream += result;
            }
            return result;
        }
        }
    };

    std::vector<int> results;
    for (size_t i = 0; i < c.results.size(); ++i) results.push_back(transfer(c.transfer_endpoint));
    EXPECT_EQ(results, c.results);

    // Needed for the cases with count -1, whose fault would otherwise hit the final transfer too.
    vusb_set_transfer_fault(0, c.fault_endpoint, VUSB_TRANSFER_OK, 0, 0);
    // What a transfer without a fault returns: 3 for the version request, 64 for a buffer full of
    // samples, 5 for the message or its echo.
    const int full = c.transfer_endpoint == 0 ? 3 : c.transfer_endpoint == 0x83 ? 64 : 5;
    EXPECT_EQ(transfer(c.transfer_endpoint), full) << "clearing left a fault behind";
}

// Most cases list one result more than the fault lasts, to show that it ends by itself.
// "ShortEcho" expects 5 after the 2, a whole message and not the 3 bytes the short read left.
// "DirectionIsPartOfTheEndpoint" plants its fault on 0x03 and reads 0x83, which differ only in the
// direction bit.
INSTANTIATE_TEST_SUITE_P(VirtualUsb, TransferFaults,
    ::testing::Values(TransferFaultCase{"ErrorTwice", 0x83, VUSB_TRANSFER_ERROR, 2, 0, 0x83, {-EIO, -EIO, 64}},
        TransferFaultCase{"TimeoutOnce", 0x83, VUSB_TRANSFER_TIMEOUT, 1, 0, 0x83, {-ETIMEDOUT, 64}},
        TransferFaultCase{"ShortRead", 0x83, VUSB_TRANSFER_SHORT, 1, 10, 0x83, {10, 64}},
        TransferFaultCase{"ErrorAfterTwo", 0x83, VUSB_TRANSFER_ERROR, 1, 0, 0x83, {64, 64, -EIO, 64}, 2},
        TransferFaultCase{"ErrorUntilCleared", 0x02, VUSB_TRANSFER_ERROR, -1, 0, 0x02, {-EIO, -EIO, -EIO, -EIO}},
        TransferFaultCase{"ShortEcho", 0x82, VUSB_TRANSFER_SHORT, 1, 2, 0x82, {2, 5}},
        TransferFaultCase{"ControlError", 0, VUSB_TRANSFER_ERROR, 1, 0, 0, {-EIO, 3}},
        TransferFaultCase{"ControlShort", 0, VUSB_TRANSFER_SHORT, 1, 1, 0, {1, 3}},
        TransferFaultCase{"OvercountEcho", 0x82, VUSB_TRANSFER_OVERCOUNT, 1, 300, 0x82, {300, 5}},
        TransferFaultCase{"ControlOvercount", 0, VUSB_TRANSFER_OVERCOUNT, 2, 9, 0, {9, 9, 3}},
        TransferFaultCase{"OtherEndpointUntouched", 0x82, VUSB_TRANSFER_ERROR, -1, 0, 0x83, {64, 64}},
        TransferFaultCase{"DirectionIsPartOfTheEndpoint", 0x03, VUSB_TRANSFER_ERROR, -1, 0, 0x83, {64}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualUsb, LogRecordsEachCallWithItsFields)
{
    const std::vector<struct usb_device*> found = cards(2);
    // Drops the calls logged by SetUp and cards(), so that usb_open below is entry 0 and the fixed
    // indexes hold.
    vusb_log_clear();
    // Device 1 is opened first to tell the two numbers apart: handles are numbered from 1 in the
    // order of opening, so device 1 gets handle 1 and device 0 gets handle 2.
    usb_dev_handle* h = usb_open(found[1]);
    usb_dev_handle* other = usb_open(found[0]);
    char sent[20];
    // Byte 0 is 19, the number of bytes after it. The message of 20 bytes is longer than the 16
    // the log keeps.
    for (int i = 0; i < 20; ++i) sent[i] = static_cast<char>(i == 0 ? 19 : 0x40 + i);
    char received[64];
    EXPECT_EQ(usb_control_msg(h, 0x40, 0x3D, 0x1234, 0x0005, nullptr, 0, 500), 0);
    EXPECT_EQ(usb_bulk_write(h, 0x02, sent, 20, 1000), 20);
    EXPECT_EQ(usb_bulk_read(h, 0x83, received, 64, 700), 64);
    EXPECT_EQ(usb_claim_interface(h, 0), 0);
    // A call on a null handle is refused but still logged, which makes it the seventh entry.
    EXPECT_EQ(usb_bulk_read(nullptr, 0x82, received, 64, 10), -EINVAL);
    ASSERT_EQ(vusb_log_count(), 7u);

    const vusb_call& open = *vusb_log_at(0);
    EXPECT_STREQ(open.function, "usb_open");
    EXPECT_EQ(open.device, 1);
    EXPECT_EQ(open.handle, 1);
    // usb_open returns a pointer, so the log can hold no error code here and success shows as a
    // value other than 0.
    EXPECT_NE(open.result, 0);
    EXPECT_EQ(vusb_log_at(1)->handle, 2);
    EXPECT_EQ(vusb_log_at(1)->device, 0);

    const vusb_call& control = *vusb_log_at(2);
    EXPECT_STREQ(control.function, "usb_control_msg");
    EXPECT_EQ(control.device, 1);
    EXPECT_EQ(control.handle, 1);
    EXPECT_EQ((std::vector<int>{control.requesttype, control.request, control.value, control.index, control.size,
                  control.timeout, control.result, control.data_length}),
        (std::vector<int>{0x40, 0x3D, 0x1234, 5, 0, 500, 0, 0}));
    // The value and index of request 0x3D are also kept per card; the card that got no such
    // request still reports 0.
    EXPECT_EQ(vusb_last_set_mode_value(1), 0x1234);
    EXPECT_EQ(vusb_last_set_mode_index(1), 5);
    EXPECT_EQ(vusb_last_set_mode_value(0), 0) << "the request reached the wrong card";

    const vusb_call& write = *vusb_log_at(3);
    EXPECT_STREQ(write.function, "usb_bulk_write");
    // All 20 bytes were written but data_length is 16, as the log copies just the start of the
    // data.
    EXPECT_EQ((std::vector<int>{write.endpoint, write.length, write.timeout, write.result, write.data_length}),
        (std::vector<int>{0x02, 20, 1000, 20, 16}));
    EXPECT_EQ(std::memcmp(write.data, sent, 16), 0);
    EXPECT_EQ(write.request, 0);

    const vusb_call& read = *vusb_log_at(4);
    EXPECT_STREQ(read.function, "usb_bulk_read");
    // A read logs its result but none of the received data, so data_length is 0.
    EXPECT_EQ((std::vector<int>{read.endpoint, read.length, read.timeout, read.result, read.data_length}),
        (std::vector<int>{0x83, 64, 700, 64, 0}));

    EXPECT_STREQ(vusb_log_at(5)->function, "usb_claim_interface");
    EXPECT_EQ(vusb_log_at(5)->interface, 0);
    const vusb_call& orphan = *vusb_log_at(6);
    // Without a handle there is no device either: the entry holds device -1 and handle 0.
    EXPECT_EQ((std::vector<int>{orphan.device, orphan.handle, orphan.result}), (std::vector<int>{-1, 0, -EINVAL}));
    EXPECT_EQ(vusb_log_at(7), nullptr);
    // Failed calls count as well: one of the two reads is the one on the null handle.
    EXPECT_EQ(vusb_log_count_of("usb_bulk_read"), 2u);
    EXPECT_EQ(vusb_log_count_of("usb_open"), 2u);

    // Records stay where they are while the log grows.
    const vusb_call* kept = vusb_log_at(3);
    // The 7 entries so far and 10000 more make 10007. If growing the log moved its records, the
    // kept pointer and the references taken above would dangle.
    for (int i = 0; i < 10000; ++i) usb_bulk_read(other, 0x83, received, 1, 0);
    EXPECT_EQ(vusb_log_count(), 10007u);
    EXPECT_EQ(kept, vusb_log_at(3));
    EXPECT_STREQ(kept->function, "usb_bulk_write");

    vusb_set_logging(0);
    usb_bulk_read(other, 0x83, received, 1, 0);
    usb_find_devices();
    // Endpoint 0x81 does not exist, so this fails while nothing is being logged.
    EXPECT_EQ(usb_bulk_read(other, 0x81, received, 1, 0), -ENOENT);
    EXPECT_NE(std::string(usb_strerror()).find(std::strerror(ENOENT)), std::string::npos)
        << "errors must reach usb_strerror with logging off: " << usb_strerror();
    EXPECT_EQ(vusb_log_count(), 10007u);
    vusb_set_logging(1);
    usb_close(other);
    EXPECT_STREQ(last_call().function, "usb_close");
    EXPECT_EQ(last_call().handle, 2);
    vusb_log_clear();
    EXPECT_EQ(vusb_log_count(), 0u);
}

TEST_F(VirtualUsb, CardsAnswerAndOtherDevicesRefuse)
{
    const int bus = vusb_add_bus();
    const int card = vusb_add_device(bus, kVendor, kProduct);
    vusb_add_device(bus, 0x1234, 0x5678);
    usb_find_busses();
    usb_find_devices();
    const std::vector<struct usb_device*> found = listed_devices(usb_get_busses());
    usb_dev_handle* h = open_claimed(found[0]);
    // Opening, configuring and claiming work for a device that is no card; it refuses only once it
    // is asked for card data.
    usb_dev_handle* stranger = open_claimed(found[1]);
    vusb_set_firmware(card, 0x0A0B, 0x42);
    char reply[8] = {};

    ASSERT_EQ(usb_control_msg(h, 0xC0, 0x0C, 0, 0, reply, 3, 100), 3);
    // The version arrives low byte first: 0x0B in byte 1 and 0x0A in byte 2 give 0x0A0B. The casts
    // keep a byte of 0x80 or more from being sign-extended.
    EXPECT_EQ(static_cast<uint8_t>(reply[1]) | static_cast<uint8_t>(reply[2]) << 8, 0x0A0B);
    ASSERT_EQ(usb_control_msg(h, 0xC0, 0x32, 0, 0, reply, 2, 100), 2);
    EXPECT_EQ(reply[1], 0x42);
    // An unknown request stalls the pipe, which the caller sees as -EPIPE.
    EXPECT_EQ(usb_control_msg(h, 0xC0, 0x55, 0, 0, reply, 2, 100), -EPIPE);
    EXPECT_NE(std::string(usb_strerror()).find(std::strerror(EPIPE)), std::string::npos) << usb_strerror();

    // usb_bulk_write clears the direction bit and usb_bulk_read sets it, as libusb 0.1 does.
    const char message[] = {2, 'h', 'i'};
    EXPECT_EQ(usb_bulk_write(h, 0x82, message, 3, 100), 3);
    char echo[255] = {};
    ASSERT_EQ(usb_bulk_read(h, 0x02, echo, sizeof echo, 100), 3);
    EXPECT_EQ(std::string(echo, 3), std::string(message, 3));
    // The echo was consumed by the read before, so nothing is pending and the read times out.
    EXPECT_EQ(usb_bulk_read(h, 0x82, echo, sizeof echo, 100), -ETIMEDOUT);
    EXPECT_EQ(usb_bulk_read(h, 0x81, echo, sizeof echo, 100), -ENOENT);

    EXPECT_EQ(usb_control_msg(stranger, 0xC0, 0x0C, 0, 0, reply, 3, 100), -EPIPE);
    EXPECT_EQ(usb_bulk_read(stranger, 0x83, echo, 8, 100), -EPIPE);
    EXPECT_EQ(usb_bulk_write(stranger, 0x02, message, 3, 100), -EPIPE);

    // Standard requests come from the bus, for any device.
    unsigned char descriptor[18] = {};
    ASSERT_EQ(usb_get_descriptor(stranger, USB_DT_DEVICE, 0, descriptor, sizeof descriptor), 18);
    // A device descriptor is 18 bytes long, with the vendor at offset 8 and the product at offset
    // 10, both low byte first.
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x1234);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, 0x5678);
    char text[64];
    EXPECT_EQ(usb_get_string_simple(h, found[0]->descriptor.iProduct, text, sizeof text),
        static_cast<int>(std::strlen("Korvane acquisition card")));
    EXPECT_STREQ(text, "Korvane acquisition card");
    // A buffer of 4 holds three characters and the terminating zero, and the zero is not counted
    // in the result.
    EXPECT_EQ(usb_get_string_simple(h, found[0]->descriptor.iManufacturer, text, 4), 3) << "ignored buflen";
    EXPECT_STREQ(text, "Kor");
    EXPECT_EQ(usb_get_string_simple(h, 9, text, sizeof text), -EPIPE);

    // The counter pattern reaches the caller in order across reads.
    vusb_set_signal(1);
    // More than 256 bytes, so the counter wraps, and split unevenly: the second read has to go on
    // at byte 300, whose value is 300 & 0xFF = 44.
    unsigned char samples[700];
    ASSERT_EQ(usb_bulk_read(h, 0x83, reinterpret_cast<char*>(samples), 300, 100), 300);
    ASSERT_EQ(usb_bulk_read(h, 0x83, reinterpret_cast<char*>(samples) + 300, 400, 100), 400);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(samples[i], i & 0xFF) << "byte " << i;
}

TEST_F(VirtualUsb, CardsCarryTheirOwnSerialsAndHaltsLastUntilCleared)
{
    const std::vector<struct usb_device*> found = cards(2);
    char text[32];
    for (int n = 0; n < 2; ++n) {
        usb_dev_handle* h = usb_open(found[n]);
        ASSERT_GT(usb_get_string_simple(h, found[n]->descriptor.iSerialNumber, text, sizeof text), 0);
        // Serial numbers count from 1 while devices count from 0.
        EXPECT_STREQ(text, n == 0 ? "KV000001" : "KV000002");
        usb_close(h);
    }
    EXPECT_EQ(found[0]->descriptor.bDeviceClass, 0xFF);

    usb_dev_handle* h = open_claimed(found[0]);
    char block[512];
    // SET_FEATURE(ENDPOINT_HALT) to endpoint 0x83.
    ASSERT_EQ(usb_control_msg(h, 0x02, 0x03, 0, 0x83, nullptr, 0, 100), 0);
    EXPECT_EQ(usb_bulk_read(h, 0x83, block, sizeof block, 100), -EPIPE);
    EXPECT_EQ(usb_bulk_read(h, 0x83, block, sizeof block, 100), -EPIPE) << "a halt is no one-shot";
    // A halted endpoint would give -EPIPE; the timeout means 0x82 works and merely has no message
    // waiting.
    EXPECT_EQ(usb_bulk_read(h, 0x82, block, sizeof block, 100), -ETIMEDOUT) << "only 0x83 is halted";
    EXPECT_EQ(usb_clear_halt(h, 0x81), -ENOENT);
    ASSERT_EQ(usb_clear_halt(h, 0x83), 0);
    EXPECT_EQ(usb_bulk_read(h, 0x83, block, sizeof block, 100), static_cast<int>(sizeof block));
}

// Lower bounds only (a sleep never ends early): with pacing on, timeouts
// are waited out and sample reads take their bus time.
TEST_F(VirtualUsb, PacingWaitsOutTimeoutsAndPacesSamples)
{
    usb_dev_handle* h = open_claimed(cards(1)[0]);
    vusb_set_pacing(1);
    // Room for 64 packets of 512 bytes, the unit the last check counts in.
    char buffer[64 * 512];
    using Clock = std::chrono::steady_clock;

    auto start = Clock::now();
    EXPECT_EQ(usb_bulk_read(h, 0x82, buffer, 255, 30), -ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    // Plants one timeout on the control pipe, to show that a planted timeout is waited out like a
    // real one.
    vusb_set_transfer_fault(0, 0, VUSB_TRANSFER_TIMEOUT, 1, 0);
    start = Clock::now();
    EXPECT_EQ(usb_control_msg(h, 0xC0, 0x0C, 0, 0, buffer, 3, 20), -ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));

    start = Clock::now();
    EXPECT_EQ(usb_bulk_read(h, 0x83, buffer, sizeof buffer, 1000), static_cast<int>(sizeof buffer));
    // One packet per 125 microsecond microframe: 64 of them take at least 8000 microseconds.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(64 * 125));
}

TEST_F(VirtualUsb, VersionRecordFollowsTheControl)
{
    const struct usb_version* version = usb_get_version();
    ASSERT_NE(version, nullptr) << "present after reset";
    EXPECT_EQ(version->driver.major, 1);
    EXPECT_EQ(version->dll.major, 0);
    EXPECT_EQ(version->dll.minor, 1);

    // The first argument says whether there is a record at all, the second sets the driver's major
    // version, here to -1.
    vusb_set_version_record(1, -1);
    // Fetched again after every change, so the test does not depend on an earlier pointer
    // following the control.
    version = usb_get_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->driver.major, -1);

    vusb_set_version_record(0, 1);
    EXPECT_EQ(usb_get_version(), nullptr);
    // The three calls made so far in this test, including the one that returned null.
    EXPECT_EQ(vusb_log_count_of("usb_get_version"), 3u);

    vusb_reset();
    version = usb_get_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->driver.major, 1);
}

}  // namespace
