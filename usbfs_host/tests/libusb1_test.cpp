// SPDX-License-Identifier: MIT
// The host's usbfs as Debian's libusb-1.0 drives it where libusb 0.1 does
// not go: the kernel-driver ioctls behind auto-detach (no driver binds to a
// card: there is none to detach), a device reset, and many programs that
// start at once. Run through the host with one card.
#include <gtest/gtest.h>
#include <libusb.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

extern char** environ;

#include "usbfs_host.h"

namespace {

class Libusb1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(korvane::usbfs_host::kControlEnv)) GTEST_SKIP() << "run this through korvane_usbfs_host";
        ASSERT_EQ(libusb_init(&context_), 0);
        handle_ = libusb_open_device_with_vid_pid(context_, 0x0426, 0x1000);
        ASSERT_TRUE(handle_) << "needs --cards 1";
    }
    void TearDown() override
    {
        if (handle_) libusb_close(handle_);
        if (context_) libusb_exit(context_);
    }
    // GET_STATUS of an endpoint: whether it is halted, -1 if the request fails.
    int halted(uint8_t endpoint)
    {
        unsigned char status[2] = {};
        const int n = libusb_control_transfer(handle_, 0x82, LIBUSB_REQUEST_GET_STATUS, 0, endpoint, status, 2, 1000);
        return n == 2 ? status[0] & 1 : -1;
    }
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

// No kernel driver holds the card's interface: there is none to detach or
// attach, and auto-detach claims it as a plain claim would. Another
// handle's auto-detach claim meets usbfs holding it, which it does not take.
TEST_F(Libusb1, AutoDetachClaimsAnInterfaceNoDriverHolds)
{
    EXPECT_EQ(libusb_kernel_driver_active(handle_, 0), 0);
    EXPECT_EQ(libusb_detach_kernel_driver(handle_, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_attach_kernel_driver(handle_, 0), LIBUSB_ERROR_NOT_FOUND) << "no driver wants it";
    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(handle_, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_SUCCESS);

    libusb_device_handle* other = libusb_open_device_with_vid_pid(context_, 0x0426, 0x1000);
    ASSERT_TRUE(other);
    EXPECT_EQ(libusb_kernel_driver_active(other, 0), 0) << "usbfs is no kernel driver";
    ASSERT_EQ(libusb_set_auto_detach_kernel_driver(other, 1), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_release_interface(handle_, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_SUCCESS) << "free once released";
    EXPECT_EQ(libusb_release_interface(other, 0), LIBUSB_SUCCESS);
    libusb_close(other);
}

// A reset brings the card back in its configuration with its halts
// cleared; libusb-1.0 claims the interface again, and the card streams.
TEST_F(Libusb1, ResetRestoresTheConfigurationAndClearsHalts)
{
    ASSERT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_control_transfer(handle_, 0x02, LIBUSB_REQUEST_SET_FEATURE, 0, 0x83, nullptr, 0, 1000), 0);
    ASSERT_EQ(halted(0x83), 1);
    unsigned char block[512];
    int moved = 0;
    EXPECT_EQ(libusb_bulk_transfer(handle_, 0x83, block, sizeof block, &moved, 1000), LIBUSB_ERROR_PIPE);

    ASSERT_EQ(libusb_reset_device(handle_), LIBUSB_SUCCESS);
    EXPECT_EQ(halted(0x83), 0);
    int configuration = -1;
    EXPECT_EQ(libusb_get_configuration(handle_, &configuration), LIBUSB_SUCCESS);
    EXPECT_EQ(configuration, 1);
    EXPECT_EQ(libusb_bulk_transfer(handle_, 0x83, block, sizeof block, &moved, 1000), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, static_cast<int>(sizeof block));
    EXPECT_EQ(libusb_release_interface(handle_, 0), LIBUSB_SUCCESS) << "claimed again after the reset";

    // From the address state a reset stays there.
    ASSERT_EQ(libusb_set_configuration(handle_, 0), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_reset_device(handle_), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_get_configuration(handle_, &configuration), LIBUSB_SUCCESS);
    EXPECT_EQ(configuration, 0);
    EXPECT_EQ(libusb_set_configuration(handle_, 1), LIBUSB_SUCCESS);
}

// Programs started at the same moment each open a uevent socket, which
// umockdev's preload names by its descriptor number: every one of them
// initialises libusb-1.0 all the same. Rounds of 20 at once
// (KORVANE_TEST_LIBUSB1_INIT: a program that only initialises it).
TEST(Libusb1Programs, StartedTogetherAllInitialise)
{
    const char* program = std::getenv("KORVANE_TEST_LIBUSB1_INIT");
    if (!std::getenv(korvane::usbfs_host::kControlEnv) || !program)
        GTEST_SKIP() << "run this through korvane_usbfs_host with KORVANE_TEST_LIBUSB1_INIT set";
    constexpr int kRounds = 30, kAtOnce = 20;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> started;
        for (int i = 0; i < kAtOnce; ++i) {
            pid_t pid = -1;
            char* argv[] = {const_cast<char*>(program), nullptr};
            ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
            started.push_back(pid);
        }
        for (const pid_t pid : started) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    EXPECT_EQ(failed, 0) << "programs of " << kRounds * kAtOnce << " failed libusb_init";
}

}  // namespace
