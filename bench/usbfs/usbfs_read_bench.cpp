// SPDX-License-Identifier: MIT
// What the library and the test program add to 1000 reads of 512 bytes from
// channel three on the real stack (Debian's libusb 0.1 on the host's
// emulated usbfs). Three loops, in one process, on the same card:
//   (a) usb_bulk_read on endpoint 0x83, on a handle this program opens;
//   (b) mivra_read_channel3 through the entry resolved by name, as callers
//       that bind at run time call it;
//   (c) the test dialog's own speed test (速度测试, offscreen): its message
//       box's "Time = ...Sec" is the figure.
// A read through the stack costs a few hundred microseconds and varies
// with the machine's load, so the loops take turns in several rounds (each
// round in another order) and the medians are compared.
//
// This folder depends on Debian's libusb 0.1, the built libKorvane (loaded at run time), the test program's classes (test_program/, on the platform layer and Qt 6) and the usbfs host (usbfs_host/) only.
//
// Not a test. Run it through the host, e.g. bench/usbfs/run_usbfs_bench.sh;
// its one argument is the number of rounds (9 unless given).
#include <QApplication>

#include <usb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Korvane.h"
#include "korvane_binding.h"
#include "korvane_wire.h"
#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "test_support/test_support.h"
#include "usbfs_host.h"

namespace {

constexpr int kReads = 1000;  // the speed test's count
// A multiple of three: each loop runs first, second and third equally often.
constexpr int kDefaultRounds = 9;

WinApp g_app(nullptr);

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One timed loop: its time in milliseconds and the reads that failed
// (a failed read moves no data and returns early, so it spoils the figure).
struct Run {
    double ms = 0;
    int failed = 0;
};

struct usb_device* find_card()
{
    for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
            if (dev->descriptor.idVendor == KORVANE_VENDOR_ID && dev->descriptor.idProduct == KORVANE_PRODUCT_ID)
                return dev;
    return nullptr;
}

// (a) The card opened and claimed as the library does it, then the bare loop.
Run raw_loop(struct usb_device* card)
{
    Run run;
    usb_dev_handle* handle = usb_open(card);
    if (!handle || usb_set_configuration(handle, KORVANE_CONFIGURATION) != 0 ||
        usb_claim_interface(handle, KORVANE_INTERFACE) != 0) {
        if (handle) usb_close(handle);
        run.failed = kReads;
        return run;
    }
    char block[KORVANE_BLOCK_SIZE];
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < kReads; ++i)
        run.failed += usb_bulk_read(handle, KORVANE_ENDPOINT_DATA, block, KORVANE_BLOCK_SIZE, KORVANE_TIMEOUT_MS) < 0;
    run.ms = milliseconds_since(begin);
    usb_release_interface(handle, KORVANE_INTERFACE);
    usb_close(handle);
    return run;
}

// (b) The library's acquisition entry, called through its resolved pointer.
Run library_loop(const korvane::binding::EntryPoints& entries)
{
    Run run;
    if (entries.mivra_open(0) != 0) {
        entries.mivra_close();
        run.failed = kReads;
        return run;
    }
    uint8_t block[KORVANE_BLOCK_SIZE];
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < kReads; ++i) run.failed += entries.mivra_read_channel3(KORVANE_BLOCK_SIZE, block) != 0;
    run.ms = milliseconds_since(begin);
    entries.mivra_close();
    return run;
}

// (c) 打开, 速度测试, 关闭 on the dialog; the time is the one its message
// box shows. The box says "第 n 次读取失败" instead of a speed when read n
// failed, which ended the test: read n and those after it count as failed.
Run run_speed_test(KorvaneTestDlg& dlg)
{
    Run run;
    std::string shown;
    {
        korvane::test_support::MessageBoxes boxes;
        korvane::test_support::click_control(dlg, IDC_OPEN_DEVICE);
        korvane::test_support::click_control(dlg, IDC_SPEED_TEST);
        korvane::test_support::click_control(dlg, IDC_CLOSE_DEVICE);
        if (boxes.count() > 0) shown = boxes.shown().back().text;
    }
    double seconds = 0;
    if (std::sscanf(shown.c_str(), "Time = %lfSec", &seconds) != 1) {
        std::fprintf(stderr, "speed test: unexpected message \"%s\"\n", shown.c_str());
        run.failed = kReads;
        return run;
    }
    run.ms = seconds * 1000;
    if (shown.find(",Speed = ") == std::string::npos) {
        const char* failure = std::strstr(shown.c_str(), ",第 ");
        int failed_read = 0;
        if (failure && std::sscanf(failure + std::strlen(",第 "), "%d", &failed_read) == 1 && failed_read >= 1)
            run.failed = kReads - failed_read + 1;
        else
            run.failed = kReads;
    }
    return run;
}

long long stream_position()
{
    const std::string reply = korvane::usbfs_host::control_request("position 0");
    return reply.rfind("ok ", 0) == 0 ? std::stoll(reply.substr(3)) : -1;
}

// The offscreen platform warns each time a message box shows; the speed
// test shows one a round.
void drop_offscreen_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains("propagateSizeHints")) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The goal: each loop within 2 % of the raw one.
const char* within_goal(double ratio)
{
    return ratio >= 0.98 && ratio <= 1.02 ? "within 2 %: met" : "within 2 %: MISSED";
}

void print_ratio(const char* what, double ms, double raw_ms)
{
    const double ratio = ms / raw_ms;
    std::printf("%-20s %8.1f ms / %d reads   (ratio %.4f to raw, %s)\n", what, ms, kReads, ratio, within_goal(ratio));
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(drop_offscreen_warnings);
    RegisterKorvaneTestResources();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;

    usb_init();
    usb_find_busses();
    usb_find_devices();
    struct usb_device* card = find_card();
    if (!card || !std::getenv(korvane::usbfs_host::kControlEnv)) {
        std::fprintf(stderr, "no card: run this through korvane_usbfs_host (bench/usbfs/run_usbfs_bench.sh)\n");
        return 1;
    }

    // By its bare name, through this program's RUNPATH ($ORIGIN): the same
    // file, and so the same loaded library, as the dialog's binding finds.
    korvane::binding::Library library(KORVANE_LIBRARY_FILE);
    std::string error;
    if (!library.load(&error)) {
        std::fprintf(stderr, "cannot bind %s: %s\n", KORVANE_LIBRARY_FILE, error.c_str());
        return 1;
    }
    const korvane::binding::EntryPoints& entries = library.entries();

    const std::unique_ptr<korvane::test_support::TickCountingDlg> shown_dialog = korvane::test_support::show_dialog();
    if (!shown_dialog) {
        std::fprintf(stderr, "the test dialog could not be shown\n");
        return 1;
    }
    KorvaneTestDlg& dlg = *shown_dialog;
    if (!dlg.m_card.IsLoaded()) {
        std::fprintf(stderr, "the dialog's binding did not find %s\n", KORVANE_LIBRARY_FILE);
        return 1;
    }
    // 查找设备 fills the library's card table for 打开; mivra_open(0) uses
    // the same table.
    korvane::test_support::click_control(dlg, IDC_FIND_DEVICE);
    if (entries.mivra_init() < 1) {
        std::fprintf(stderr, "the library finds no card\n");
        return 1;
    }

    const long long start_position = stream_position();
    // One untimed round first: the first open, the first message box and
    // the first pages touched cost what no later round pays.
    raw_loop(card);
    library_loop(entries);
    run_speed_test(dlg);

    std::vector<double> raw, library3, speed_test;
    int failed = 0;
    const char* names = "abc";
    std::printf("%d rounds of %d reads of %d bytes each, loops in turn (a raw, b mivra_read_channel3, c speed test)\n",
        rounds, kReads, KORVANE_BLOCK_SIZE);
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        for (int turn = 0; turn < 3; ++turn) {
            const int loop = (round + turn) % 3;
            const Run run = loop == 0 ? raw_loop(card) : loop == 1 ? library_loop(entries) : run_speed_test(dlg);
            (loop == 0 ? raw : loop == 1 ? library3 : speed_test).push_back(run.ms);
            failed += run.failed;
            std::printf("  %c %7.1f ms%s", names[loop], run.ms, run.failed ? " (reads failed)" : "");
        }
        std::printf("\n");
    }
    const long long moved = stream_position() - start_position;

    const double raw_ms = median(raw);
    std::printf("medians of %d rounds, ratio of the medians:\n", rounds);
    std::printf("%-20s %8.1f ms / %d reads   (%.1f us per read)\n", "raw usb_bulk_read:", raw_ms, kReads,
        raw_ms * 1000 / kReads);
    print_ratio("mivra_read_channel3:", median(library3), raw_ms);
    print_ratio("speed test:", median(speed_test), raw_ms);
    // The machine's load changes from one second to the next; the three
    // loops of a round run back to back, so ratios taken within each round
    // leave out the changes between rounds that the medians above still carry.
    std::vector<double> library_per_round, speed_test_per_round;
    for (int round = 0; round < rounds; ++round) {
        library_per_round.push_back(library3[round] / raw[round]);
        speed_test_per_round.push_back(speed_test[round] / raw[round]);
    }
    const double library_paired = median(library_per_round), speed_test_paired = median(speed_test_per_round);
    std::printf("median of the ratios in each round: mivra_read_channel3 %.4f (%s), speed test %.4f (%s)\n",
        library_paired, within_goal(library_paired), speed_test_paired, within_goal(speed_test_paired));
    const long long expected = static_cast<long long>(rounds + 1) * 3 * kReads * KORVANE_BLOCK_SIZE;
    std::printf("card streamed %lld bytes on 0x83, %lld expected%s\n", moved, expected,
        moved == expected ? "" : "  -- reads were lost or repeated");
    if (failed) std::printf("%d reads failed: the figures above do not measure full reads\n", failed);

    dlg.DestroyWindow();
    library.unload();
    return failed || moved != expected ? 1 : 0;
}
