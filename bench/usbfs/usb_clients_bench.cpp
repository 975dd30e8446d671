// SPDX-License-Identifier: MIT
// The card on the usbfs host as two USB stacks drive it, side by side in one
// process on one paced card: Debian's libusb 0.1 (bulk and control by
// synchronous ioctls and blocking reaps) and libusb-1.0 (everything by URB,
// reaped from its event loop: how pyusb and most programs reach a device).
// Rows: synchronous 16 KB bulk reads of endpoint 0x83 in MB/s beside the
// paced bus's 4.096 MB/s, and vendor control transfers (request 0x0C) per
// second. The stacks take turns over several rounds; medians are printed.
//
// Not a test. Run it through the host with --pacing, e.g.
//   korvane_usbfs_host --cards 1 --pacing -- korvane_usb_clients_bench [ROUNDS]
#include <libusb.h>
#include <usb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Korvane.h"
#include "korvane_wire.h"

namespace {

constexpr int kBlock = 16384;
constexpr int kReads = 250;  // 4 MB: about a second at the bus's pace
constexpr int kControls = 2000;
constexpr double kPacedMegabytesPerSecond = KORVANE_BLOCK_SIZE * 8000 / 1e6;  // a packet per 125 us microframe

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<bool()>& loop)
{
    const auto begin = Clock::now();
    if (!loop()) {
        std::fprintf(stderr, "a transfer failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Runs `transfer` `times` times; false at the first that fails.
template <typename Transfer>
bool repeat(int times, Transfer transfer)
{
    for (int i = 0; i < times; ++i)
        if (!transfer()) return false;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// libusb 0.1: the card opened and claimed as our library does it.
struct Libusb0 {
    usb_dev_handle* handle = nullptr;
    Libusb0()
    {
        usb_init();
        usb_find_busses();
        usb_find_devices();
        for (usb_bus* bus = usb_get_busses(); bus && !handle; bus = bus->next)
            for (struct usb_device* dev = bus->devices; dev && !handle; dev = dev->next)
                if (dev->descriptor.idVendor == KORVANE_VENDOR_ID && dev->descriptor.idProduct == KORVANE_PRODUCT_ID)
                    handle = usb_open(dev);
        if (!handle || usb_set_configuration(handle, KORVANE_CONFIGURATION) != 0 ||
            usb_claim_interface(handle, KORVANE_INTERFACE) != 0) {
            std::fprintf(stderr, "libusb 0.1 cannot open the card\n");
            std::exit(1);
        }
    }
    bool reads(std::vector<char>& block) const
    {
        return repeat(kReads, [&] {
            return usb_bulk_read(handle, KORVANE_ENDPOINT_DATA, block.data(), kBlock, KORVANE_TIMEOUT_MS) == kBlock;
        });
    }
    bool controls() const
    {
        char reply[3];
        return repeat(kControls, [&] {
            return usb_control_msg(handle, KORVANE_REQUEST_TYPE_IN, KORVANE_REQUEST_VERSION, 0, 0, reply, 3,
                       KORVANE_TIMEOUT_MS) == 3;
        });
    }
    // Gives interface 0 up for the other stack's handle, and takes it back.
    void release() const { usb_release_interface(handle, KORVANE_INTERFACE); }
    void claim() const { usb_claim_interface(handle, KORVANE_INTERFACE); }
};

struct Libusb1 {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    Libusb1()
    {
        if (libusb_init(&context) != 0 ||
            !(handle = libusb_open_device_with_vid_pid(context, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID))) {
            std::fprintf(stderr, "libusb-1.0 cannot open the card\n");
            std::exit(1);
        }
    }
    ~Libusb1()
    {
        libusb_close(handle);
        libusb_exit(context);
    }
    bool reads(std::vector<char>& block) const
    {
        auto* data = reinterpret_cast<unsigned char*>(block.data());
        return repeat(kReads, [&] {
            int moved = 0;
            return libusb_bulk_transfer(handle, KORVANE_ENDPOINT_DATA, data, kBlock, &moved, KORVANE_TIMEOUT_MS) == 0 &&
                   moved == kBlock;
        });
    }
    bool controls() const
    {
        unsigned char reply[3];
        return repeat(kControls, [&] {
            return libusb_control_transfer(handle, KORVANE_REQUEST_TYPE_IN, KORVANE_REQUEST_VERSION, 0, 0, reply, 3,
                       KORVANE_TIMEOUT_MS) == 3;
        });
    }
    void release() const { libusb_release_interface(handle, KORVANE_INTERFACE); }
    void claim() const { libusb_claim_interface(handle, KORVANE_INTERFACE); }
};

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Libusb0 zero;
    zero.release();
    Libusb1 one;
    std::vector<char> block(kBlock);
    std::vector<double> read0, read1, control0, control1;
    const double megabytes = static_cast<double>(kReads) * kBlock / 1e6;
    for (int round = 0; round < rounds; ++round) {
        // Each stack goes first in every other round.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                zero.claim();
                read0.push_back(megabytes / seconds_of([&] { return zero.reads(block); }));
                control0.push_back(kControls / seconds_of([&] { return zero.controls(); }));
                zero.release();
            } else {
                one.claim();
                read1.push_back(megabytes / seconds_of([&] { return one.reads(block); }));
                control1.push_back(kControls / seconds_of([&] { return one.controls(); }));
                one.release();
            }
        }
    }
    std::printf("%d rounds, medians; paced bus %.3f MB/s\n", rounds, kPacedMegabytesPerSecond);
    std::printf("%-42s %8.3f MB/s  %.3f of the bus\n", "libusb 0.1, 16 KB bulk reads (usb_bulk_read)", median(read0),
        median(read0) / kPacedMegabytesPerSecond);
    std::printf("%-42s %8.3f MB/s  %.3f of the bus\n", "libusb-1.0, 16 KB bulk reads (synchronous)", median(read1),
        median(read1) / kPacedMegabytesPerSecond);
    std::printf("%-42s %8.0f /s   (USBDEVFS_CONTROL)\n", "libusb 0.1, control transfers", median(control0));
    std::printf("%-42s %8.0f /s   (control URBs)\n", "libusb-1.0, control transfers", median(control1));
    return 0;
}
