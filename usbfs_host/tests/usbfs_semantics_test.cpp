// SPDX-License-Identifier: MIT
// The host's usbfs behaviour as libusb 0.1 sees it, below the card library:
// the parts of the kernel's behaviour that the card library relies on or
// that a wrong emulation would hide. Run through the host with one card and
// one keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <usb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "usbfs_host.h"

namespace {

class Bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(korvane::usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
        usb_init();
        usb_find_busses();
        usb_find_devices();
        for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
            for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
                if (dev->descriptor.idVendor == 0x0426)
                    card_ = dev;
                else if (dev->descriptor.bDeviceClass != USB_CLASS_HUB)
                    keyboard_ = dev;  // not the root hub
            }
        }
        ASSERT_TRUE(card_ && keyboard_) << "needs --cards 1 --other-devices 1";
    }
    // The card's node, opened with interface 0 claimed, for tests that
    // drive the usbfs ioctls themselves.
    void open_card_node(int& fd)
    {
        const std::string node = std::string("/dev/bus/usb/") + card_->bus->dirname + "/" + card_->filename;
        fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << node << ": " << std::strerror(errno);
        unsigned int interface = 0;
        ASSERT_EQ(ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface), 0);
    }
    // A sysfs attribute of `device`, found by its device number.
    static std::string sysfs_attribute(const struct usb_device* device, const char* name)
    {
        const std::string folder = std::string(std::getenv("UMOCKDEV_DIR")) + "/sys/bus/usb/devices/";
        DIR* devices = opendir(folder.c_str());
        std::string found = "<no such device>";
        while (const dirent* entry = devices ? readdir(devices) : nullptr) {
            std::ifstream devnum(folder + entry->d_name + "/devnum");
            unsigned number = 0;
            if (!(devnum >> number) || number != device->devnum) continue;
            std::ifstream file(folder + entry->d_name + "/" + name);
            found.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            break;
        }
        if (devices) closedir(devices);
        return found;
    }
    struct usb_device* card_ = nullptr;
    struct usb_device* keyboard_ = nullptr;
};

TEST_F(Bus, InterfaceClaimIsExclusiveAndEndsWithItsHandle)
{
    usb_dev_handle* first = usb_open(card_);
    usb_dev_handle* second = usb_open(card_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(usb_claim_interface(first, 0), 0);
    EXPECT_EQ(usb_claim_interface(second, 0), -EBUSY);
    usb_close(first);  // closing without a release frees the interface, as in the kernel
    EXPECT_EQ(usb_claim_interface(second, 0), 0);
    EXPECT_EQ(usb_release_interface(second, 0), 0);
    EXPECT_EQ(usb_release_interface(second, 0), -EINVAL) << "not claimed any more";
    usb_close(second);
}

// A claimed interface, even one the asking handle holds, blocks a change of
// configuration: opening in the order claim-then-configure fails on Linux.
TEST_F(Bus, ConfigurationCannotChangeWhileTheInterfaceIsClaimed)
{
    usb_dev_handle* first = usb_open(card_);
    usb_dev_handle* second = usb_open(card_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(usb_set_configuration(first, 1), 0);
    ASSERT_EQ(usb_claim_interface(first, 0), 0);
    EXPECT_EQ(usb_set_configuration(first, 1), -EBUSY);
    EXPECT_EQ(usb_set_configuration(second, 1), -EBUSY);
    ASSERT_EQ(usb_release_interface(first, 0), 0);
    EXPECT_EQ(usb_set_configuration(second, 1), 0);
    usb_close(first);
    usb_close(second);
}

TEST_F(Bus, StandardDescriptorRequestsAnswerWhatEnumerationRead)
{
    usb_dev_handle* handle = usb_open(card_);
    ASSERT_TRUE(handle);
    usb_device_descriptor device{};
    ASSERT_EQ(usb_get_descriptor(handle, USB_DT_DEVICE, 0, &device, sizeof device), USB_DT_DEVICE_SIZE);
    EXPECT_EQ(device.idVendor, 0x0426);
    EXPECT_EQ(device.idProduct, 0x1000);
    uint8_t config[64];
    ASSERT_EQ(usb_get_descriptor(handle, USB_DT_CONFIG, 0, config, sizeof config), card_->config[0].wTotalLength);
    EXPECT_EQ(config[5], card_->config[0].bConfigurationValue);
    usb_close(handle);
}

struct Refusal {
    const char* name;
    int (*call)(usb_dev_handle*);
    int error;  // libusb 0.1 returns -errno
};

class Refusals : public Bus, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailWithTheKernelsError)
{
    usb_dev_handle* handle = usb_open(card_);
    ASSERT_TRUE(handle);
    EXPECT_EQ(GetParam().call(handle), -GetParam().error);
    usb_close(handle);
}

char scratch[64];

INSTANTIATE_TEST_SUITE_P(Card, Refusals,
    ::testing::Values(
        Refusal{"UnknownEndpoint", [](usb_dev_handle* h) { return usb_bulk_read(h, 0x85, scratch, 64, 100); }, ENOENT},
        Refusal{"InterruptUrbOnBulkEndpoint",
            [](usb_dev_handle* h) { return usb_interrupt_read(h, 0x83, scratch, 64, 100); }, EINVAL},
        Refusal{"UnknownVendorRequestStalls",
            [](usb_dev_handle* h) { return usb_control_msg(h, 0xC0, 0x99, 0, 0, scratch, 3, 100); }, EPIPE},
        Refusal{"NoSecondConfiguration", [](usb_dev_handle* h) { return usb_set_configuration(h, 2); }, EINVAL},
        Refusal{"NoSecondInterface", [](usb_dev_handle* h) { return usb_claim_interface(h, 1); }, ENOENT},
        Refusal{"ReplyWithNothingToAnswerTimesOut",
            [](usb_dev_handle* h) { return usb_bulk_read(h, 0x82, scratch, 64, 100); }, ETIMEDOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// After SET_CONFIGURATION 0 (the address state) the device has no interface
// and no endpoint but endpoint 0: what names one fails as in the kernel
// (no interface: ENOENT; no endpoint: ESRCH) and claims nothing, while the
// device's own requests still go through. sysfs shows the configuration.
TEST_F(Bus, AddressStateHasNoInterfaceNorEndpoint)
{
    usb_dev_handle* handle = usb_open(card_);
    usb_dev_handle* other = usb_open(card_);
    ASSERT_TRUE(handle && other);
    EXPECT_EQ(sysfs_attribute(card_, "bConfigurationValue"), "1\n");
    ASSERT_EQ(usb_set_configuration(handle, 0), 0);
    EXPECT_EQ(sysfs_attribute(card_, "bConfigurationValue"), "") << "empty, as the kernel shows no configuration";

    struct Refused {
        const char* what;
        int result;
        int error;
    };
    char status[2];
    // clang-format off
    const Refused refused[] = {
        {"GET_STATUS to interface 0", usb_control_msg(handle, 0x81, 0x00, 0, 0, status, 2, 100), ENOENT},
        {"GET_STATUS to endpoint 0x83", usb_control_msg(handle, 0x82, 0x00, 0, 0x83, status, 2, 100), ESRCH},
        {"CLEAR_HALT", usb_clear_halt(handle, 0x83), ESRCH},
        {"bulk read", usb_bulk_read(handle, 0x83, scratch, 512, 100), ESRCH},
        {"claim", usb_claim_interface(handle, 0), ENOENT},
    };
    // clang-format on
    for (const Refused& r : refused) EXPECT_EQ(r.result, -r.error) << r.what;
    char configuration = 1;
    EXPECT_EQ(usb_control_msg(handle, 0x80, 0x08, 0, 0, &configuration, 1, 100), 1);
    EXPECT_EQ(configuration, 0);
    EXPECT_EQ(usb_control_msg(handle, 0x82, 0x00, 0, 0x00, status, 2, 100), 2) << "endpoint 0 is there";

    // Nothing was claimed: another handle configures at once.
    EXPECT_EQ(usb_set_configuration(other, 1), 0);
    EXPECT_EQ(sysfs_attribute(card_, "bConfigurationValue"), "1\n");
    EXPECT_EQ(usb_claim_interface(other, 0), 0);
    usb_close(handle);
    usb_close(other);
}

// usbfs's memory limit (16 MiB of URBs in flight, all devices together):
// a URB past it fails with ENOMEM before its buffer is read, so a buffer
// far smaller than the length the URB names never faults the program; a
// reaped URB gives its share back. The keyboard's interrupt URBs wait for
// key presses that never come, so they hold their memory until discarded.
TEST_F(Bus, UrbsPastTheMemoryLimitAreRefusedUnread)
{
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(open_card_node(fd));
    const std::string keyboard_node =
        std::string("/dev/bus/usb/") + keyboard_->bus->dirname + "/" + keyboard_->filename;
    const int keyboard = open(keyboard_node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keyboard, 0) << std::strerror(errno);
    unsigned int interface = 0;
    ASSERT_EQ(ioctl(keyboard, USBDEVFS_CLAIMINTERFACE, &interface), 0);

    char small[8];
    auto urb_of = [&](unsigned char type, unsigned char endpoint, int length) {
        usbdevfs_urb urb{};
        urb.type = type;
        urb.endpoint = endpoint;
        urb.buffer = small;  // far less than the length: reading it would fault
        urb.buffer_length = length;
        return urb;
    };
    constexpr int kMiB = 1024 * 1024;
    usbdevfs_urb oversized = urb_of(USBDEVFS_URB_TYPE_BULK, 0x83, 17 * kMiB);
    EXPECT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &oversized), -1);
    EXPECT_EQ(errno, ENOMEM);

    usbdevfs_urb held = urb_of(USBDEVFS_URB_TYPE_INTERRUPT, 0x81, 10 * kMiB);
    ASSERT_EQ(ioctl(keyboard, USBDEVFS_SUBMITURB, &held), 0) << std::strerror(errno);
    usbdevfs_urb past = urb_of(USBDEVFS_URB_TYPE_BULK, 0x83, 7 * kMiB);
    EXPECT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &past), -1) << "the keyboard's URB holds 10 MiB";
    EXPECT_EQ(errno, ENOMEM);
    // A control URB is read only as far as its setup packet asks: this one
    // (zeros, an OUT GET_STATUS, which the card stalls) asks for no data.
    std::memset(small, 0, sizeof small);
    usbdevfs_urb control = urb_of(USBDEVFS_URB_TYPE_CONTROL, 0, 7 * kMiB);
    ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &control), 0) << std::strerror(errno);
    void* reaped = nullptr;
    ASSERT_EQ(ioctl(fd, USBDEVFS_REAPURB, &reaped), 0);
    EXPECT_EQ(reaped, &control);
    EXPECT_EQ(control.status, -EPIPE);

    ASSERT_EQ(ioctl(keyboard, USBDEVFS_DISCARDURB, &held), 0);
    ASSERT_EQ(ioctl(keyboard, USBDEVFS_REAPURB, &reaped), 0);
    usbdevfs_urb after = urb_of(USBDEVFS_URB_TYPE_INTERRUPT, 0x81, 10 * kMiB);
    EXPECT_EQ(ioctl(keyboard, USBDEVFS_SUBMITURB, &after), 0) << "the reaped URB gave its memory back";
    close(keyboard);  // its URB goes with the handle, and its memory
    usbdevfs_urb again = urb_of(USBDEVFS_URB_TYPE_INTERRUPT, 0x81, 15 * kMiB);
    const int reopened = open(keyboard_node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    ASSERT_EQ(ioctl(reopened, USBDEVFS_CLAIMINTERFACE, &interface), 0);
    // umockdev notices the closed handle a moment later.
    int result = -1;
    for (int tries = 0; tries < 100 && (result = ioctl(reopened, USBDEVFS_SUBMITURB, &again)) != 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result, 0) << "a closed handle's URBs gave their memory back: " << std::strerror(errno);
    close(reopened);
    close(fd);
}

TEST_F(Bus, KeyboardIsNoCard)
{
    usb_dev_handle* handle = usb_open(keyboard_);
    ASSERT_TRUE(handle);
    EXPECT_EQ(usb_control_msg(handle, 0xC0, 0x0C, 0, 0, scratch, 3, 100), -EPIPE);
    EXPECT_EQ(usb_bulk_read(handle, 0x83, scratch, 64, 100), -ENOENT);
    EXPECT_EQ(usb_interrupt_read(handle, 0x81, scratch, 8, 100), -ETIMEDOUT) << "no key is pressed";
    usb_close(handle);
}

// A control transfer the card does not answer (a timeout armed on endpoint
// 0) waits out its own timeout, as the kernel's does; one in flight when the
// card leaves fails at once with ESHUTDOWN, its URB shut down by the unplug.
TEST_F(Bus, SynchronousControlWithoutAnswerTimesOutOrEndsWithTheCard)
{
    using Clock = std::chrono::steady_clock;
    usb_dev_handle* handle = usb_open(card_);
    ASSERT_TRUE(handle);
    ASSERT_EQ(korvane::usbfs_host::control_request("timeout 0 0"), "ok");
    auto begin = Clock::now();
    EXPECT_EQ(usb_control_msg(handle, 0xC0, 0x0C, 0, 0, scratch, 3, 300), -ETIMEDOUT);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(290));
    EXPECT_EQ(usb_control_msg(handle, 0xC0, 0x0C, 0, 0, scratch, 3, 300), 3) << "the fault was used up";

    ASSERT_EQ(korvane::usbfs_host::control_request("timeout 0 0"), "ok");
    int result = 0;
    std::thread caller([&] { result = usb_control_msg(handle, 0xC0, 0x0C, 0, 0, scratch, 3, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    begin = Clock::now();
    ASSERT_EQ(korvane::usbfs_host::control_request("unplug 0"), "ok");
    caller.join();
    EXPECT_EQ(result, -ESHUTDOWN);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10)) << "ended by the unplug, not by its timeout";
    usb_close(handle);
    EXPECT_EQ(korvane::usbfs_host::control_request("replug 0").substr(0, 3), "ok ");
}

// On a disconnect the kernel completes every URB still in flight with
// -ESHUTDOWN; a reap hands them out, and once none is left a reap fails with
// ENODEV. Driven with the usbfs ioctls themselves, on the card's node, so the
// URB's status is seen as the kernel sets it.
TEST_F(Bus, UnplugCompletesTheWaitingUrbWithShutdown)
{
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(open_card_node(fd));

    // Endpoint 0x82 carries replies; with no command written it has nothing
    // to say, so the URB waits.
    char buffer[64];
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_BULK;
    urb.endpoint = 0x82;
    urb.buffer = buffer;
    urb.buffer_length = sizeof buffer;
    ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0);
    void* reaped = nullptr;
    EXPECT_EQ(ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
    EXPECT_EQ(errno, EAGAIN) << "the URB is still waiting";

    // A blocking reap waits for it; the unplug, a moment later, ends the
    // wait. (Should the unplug come first, the reap finds the URB complete:
    // the outcome is the same.)
    int reap_result = 0;
    int reap_error = 0;
    std::thread reaper([&] {
        reap_result = ioctl(fd, USBDEVFS_REAPURB, &reaped);
        reap_error = errno;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(korvane::usbfs_host::control_request("unplug 0"), "ok");
    reaper.join();
    ASSERT_EQ(reap_result, 0) << std::strerror(reap_error);
    EXPECT_EQ(reaped, &urb);
    EXPECT_EQ(urb.status, -ESHUTDOWN);
    EXPECT_EQ(urb.actual_length, 0);
    EXPECT_EQ(ioctl(fd, USBDEVFS_REAPURB, &reaped), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &urb), -1);
    EXPECT_EQ(errno, ENODEV);
    close(fd);
    EXPECT_EQ(korvane::usbfs_host::control_request("replug 0").substr(0, 3), "ok ");
}

// With --pacing a URB on 0x83 is in flight for its microframes, as on the
// bus; a reap that would not wait waits for it rather than have libusb poll,
// and a discard or an unplug still ends it at once. Driven with the usbfs
// ioctls, as above.
class PacedBus : public Bus {
protected:
    void SetUp() override
    {
        if (!std::getenv("KORVANE_TEST_PACED")) GTEST_SKIP() << "run this through korvane_usbfs_host --pacing";
        Bus::SetUp();
    }
};

TEST_F(PacedBus, UrbsCompleteAtTheirPaceAndEndOnDiscardOrUnplug)
{
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(open_card_node(fd));

    // One URB at a time, so that a slow machine cannot change the order of
    // completions: 256 ms of bus time discarded, 16 ms reaped, 1 s in
    // flight at the unplug.
    auto urb_of = [](std::vector<char>& buffer) {
        usbdevfs_urb urb{};
        urb.type = USBDEVFS_URB_TYPE_BULK;
        urb.endpoint = 0x83;
        urb.buffer = buffer.data();
        urb.buffer_length = static_cast<int>(buffer.size());
        return urb;
    };
    std::vector<char> discarded_buffer(1024 * 1024), reaped_buffer(64 * 1024), unplugged_buffer(4 * 1024 * 1024);
    void* reaped = nullptr;

    usbdevfs_urb discarded = urb_of(discarded_buffer);
    ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &discarded), 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(fd, USBDEVFS_DISCARDURB, &discarded), 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << std::strerror(errno);
    EXPECT_EQ(reaped, &discarded);
    EXPECT_EQ(discarded.status, -ENOENT);

    usbdevfs_urb moving = urb_of(reaped_buffer);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &moving), 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << "waits for the URB in flight: " << std::strerror(errno);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 128 * std::chrono::microseconds(125)) << "came before its time";
    EXPECT_EQ(reaped, &moving);
    EXPECT_EQ(moving.status, 0);
    EXPECT_EQ(moving.actual_length, moving.buffer_length);

    usbdevfs_urb unplugged = urb_of(unplugged_buffer);
    ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &unplugged), 0) << std::strerror(errno);
    ASSERT_EQ(korvane::usbfs_host::control_request("unplug 0"), "ok");
    ASSERT_EQ(ioctl(fd, USBDEVFS_REAPURB, &reaped), 0) << std::strerror(errno);
    EXPECT_EQ(reaped, &unplugged);
    EXPECT_EQ(unplugged.status, -ESHUTDOWN);
    EXPECT_EQ(ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
    EXPECT_EQ(errno, ENODEV);
    close(fd);
    EXPECT_EQ(korvane::usbfs_host::control_request("replug 0").substr(0, 3), "ok ");
}

}  // namespace
