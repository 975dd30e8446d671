// SPDX-License-Identifier: MIT
// A libusb-1.0 program as the field writes them (sigrok, OpenHantek), for the
// guest's cases on a real kernel; each mode prints what it saw and exits 0 when
// it saw what a real device gives:
//   libusb1_client init               libusb_init and a device list (several started at once)
//   libusb1_client hotplug SECONDS N  hotplug callbacks for 0426:1000: prints "arrived" and
//                                     "left" as they come, exits 0 once it has seen N events
//   libusb1_client idle SECONDS       an event loop with a hotplug callback and nothing to do:
//                                     prints how often handle_events returned (a loop that sleeps
//                                     returns about once a second; a spinning one thousands of times)
//   libusb1_client reset              auto-detach, claim interface 0, reset the device, then a
//                                     vendor request and an echo on channel two still work
#include <libusb-1.0/libusb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kVendor = 0x0426, kProduct = 0x1000 };

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int events_seen;

static int LIBUSB_CALL on_hotplug(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* data)
{
    (void)ctx, (void)data;
    printf("%s %03u.%03u\n", event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived" : "left",
        libusb_get_bus_number(device), libusb_get_device_address(device));
    fflush(stdout);
    ++events_seen;
    return 0;
}

static int fail(const char* what, int rc)
{
    printf("%s: %s\n", what, libusb_error_name(rc));
    return 1;
}

static int run_init(libusb_context* ctx)
{
    libusb_device** list;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) return fail("libusb_get_device_list", (int)n);
    int cards = 0;
    for (ssize_t i = 0; i < n; ++i) {
        struct libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == kVendor && d.idProduct == kProduct) ++cards;
    }
    libusb_free_device_list(list, 1);
    printf("init ok, %d card(s)\n", cards);
    return cards == 1 ? 0 : 1;
}

static int run_hotplug(libusb_context* ctx, double seconds, int wanted, int idle)
{
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return fail("hotplug", LIBUSB_ERROR_NOT_SUPPORTED);
    libusb_hotplug_callback_handle handle;
    const int rc =
        libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
            kVendor, kProduct, LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, NULL, &handle);
    if (rc != 0) return fail("libusb_hotplug_register_callback", rc);
    printf("listening\n");
    fflush(stdout);
    long returns = 0;
    const double end = now() + seconds;
    while (now() < end && (idle || events_seen < wanted)) {
        struct timeval tv = {1, 0};
        libusb_handle_events_timeout_completed(ctx, &tv, NULL);
        ++returns;
    }
    if (idle) {
        printf("handle_events returned %ld times in %.0f s\n", returns, seconds);
        return returns <= 3 * seconds + 5 ? 0 : 1;
    }
    printf("%d of %d events\n", events_seen, wanted);
    return events_seen >= wanted ? 0 : 1;
}

static int run_reset(libusb_context* ctx)
{
    libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, kVendor, kProduct);
    if (!h) return fail("libusb_open_device_with_vid_pid", LIBUSB_ERROR_NO_DEVICE);
    int rc = libusb_set_auto_detach_kernel_driver(h, 1);
    if (rc != 0) return fail("libusb_set_auto_detach_kernel_driver", rc);
    if ((rc = libusb_claim_interface(h, 0)) != 0) return fail("libusb_claim_interface", rc);
    if ((rc = libusb_reset_device(h)) != 0) return fail("libusb_reset_device", rc);
    unsigned char version[3] = {0};  // the version in bytes 1 (low) and 2 (high)
    rc = libusb_control_transfer(h, 0xC0, 0x0C, 0, 0, version, sizeof version, 1000);
    if (rc < 0) return fail("vendor request 0x0C after the reset", rc);
    if (rc != 3 || version[1] != 0x05 || version[2] != 0x01) {
        printf("version reply after the reset: %d bytes %02x %02x %02x\n", rc, version[0], version[1], version[2]);
        return 1;
    }
    unsigned char message[16] = "after the reset", echo[16] = {0};
    int moved = 0;
    if ((rc = libusb_bulk_transfer(h, 0x02, message, sizeof message, &moved, 1000)) != 0)
        return fail("write on 0x02", rc);
    if ((rc = libusb_bulk_transfer(h, 0x82, echo, sizeof echo, &moved, 1000)) != 0) return fail("read on 0x82", rc);
    libusb_release_interface(h, 0);
    libusb_close(h);
    printf("claimed, reset, version %02x%02x, echo %s\n", version[2], version[1],
        memcmp(message, echo, sizeof echo) == 0 ? "ok" : "differs");
    return memcmp(message, echo, sizeof echo) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: libusb1_client init | hotplug SECONDS N | idle SECONDS | reset\n");
        return 2;
    }
    libusb_context* ctx = NULL;
    const int rc = libusb_init(&ctx);
    if (rc != 0) return fail("libusb_init", rc);
    int status = 2;
    if (strcmp(argv[1], "init") == 0) status = run_init(ctx);
    if (strcmp(argv[1], "hotplug") == 0 && argc == 4) status = run_hotplug(ctx, atof(argv[2]), atoi(argv[3]), 0);
    if (strcmp(argv[1], "idle") == 0 && argc == 3) status = run_hotplug(ctx, atof(argv[2]), 0, 1);
    if (strcmp(argv[1], "reset") == 0) status = run_reset(ctx);
    libusb_exit(ctx);
    return status;
}
