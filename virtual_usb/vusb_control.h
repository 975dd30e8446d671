// SPDX-License-Identifier: MIT
/* Control interface of the virtual USB layer: a drop-in libusb 0.1
 * (libusb-0.1.so.4, same ABI as Debian's <usb.h>) over a virtual bus of
 * simulated devices. These functions are exported from the same library;
 * tests and the demo use them to build the bus, inject faults and read the
 * log of usb_* calls.
 *
 * This folder depends on simulated_card/ and on libusb 0.1's <usb.h> (for its ABI) only.
 *
 * Demo set-up from the environment: when usb_init runs on an empty bus and
 * no vusb_* function was ever called, it reads
 *   KORVANE_SIM_CARDS=N    N Korvane cards on bus 0 ("001"), default 1
 *                          (0 leaves that bus empty, at most 127)
 *   KORVANE_SIM_PACING=0|1 paced channel-three reads, default 1
 * once (any other value of either, say "false", " 0" or "128", gives one
 * line on standard error naming the variable and its value, and the
 * default), and then logs usb_* calls only with KORVANE_SIM_LOG=1 (nobody reads
 * the log in the demo, and it would grow without bound). Any vusb_* call
 * (tests start with vusb_reset) turns this set-up off for good.
 *
 * The virtual bus behaves as libusb 0.1.12 over usbfs does:
 *  - usb_find_busses / usb_find_devices relink usb_busses and return the
 *    number of busses / devices that appeared or left since the last call.
 *    Busses and devices keep insertion order; a replugged device comes last
 *    on its bus, with a new device number and a new usb_device record.
 *  - usb_device records (and the handles usb_open returns) stay allocated
 *    until vusb_reset, so a record kept across finds or a handle used after
 *    usb_close is safe to touch: usb_open on a departed record returns NULL,
 *    calls on a closed handle fail with -ENODEV (a second usb_close -EBADF).
 *  - usb_bulk_read sets the endpoint's direction bit and usb_bulk_write
 *    clears it, as libusb 0.1 does; the log keeps the endpoint as passed.
 *    usb_interrupt_* take the same path as usb_bulk_*.
 *  - A bulk transfer on interface 0 claims it for the handle when nobody has
 *    (as usbfs does); one claimed by another open handle fails with -EBUSY,
 *    for transfers and for usb_claim_interface alike.
 *  - Control transfers are answered as the usbfs host answers them, by the
 *    card model (simulated_card/standard_requests.h): standard requests
 *    from the device's descriptors (the card's identity, strings and serial
 *    included: simulated_card/usb_identity.h), vendor requests by the card.
 *    usb_get_string/_simple and usb_get_descriptor* are control transfers
 *    too and take faults set on the control pipe. An endpoint halted by
 *    SET_FEATURE(ENDPOINT_HALT) stalls its transfers (-EPIPE) until
 *    usb_clear_halt, the device's CLEAR_FEATURE(ENDPOINT_HALT).
 *  - Cards are numbered in the order they were added (1, 2, ...; other
 *    devices are not counted): card n has serial "KV00000n", as the usbfs
 *    host's card n does.
 *  - A timeout (a fault, or a read on 0x82 with no message pending) returns
 *    at once; with pacing on it first waits `timeout` ms (0: no wait).
 * The state takes one lock; vusb_reset must not run while another thread is
 * inside a usb_* call.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forget all busses, devices, handles, faults and the call log. The bus is
 * empty afterwards, the version record is present with driver major 1, and
 * pacing is off. */
void vusb_reset(void);

/* Appends a bus; returns its number (0, 1, ...). Devices added to it appear
 * in the bus list at the next usb_find_busses/usb_find_devices. */
int vusb_add_bus(void);

/* Appends a device to `bus` with the given ids; returns a device id (>= 0)
 * or -1 when the bus does not exist. A device with the Korvane ids gets a
 * simulated card behind it; any other device has the card's descriptors
 * under its own ids (strings "Virtual USB", "Virtual device", no serial)
 * and refuses every transfer but the standard requests. */
int vusb_add_device(int bus, uint16_t vendor, uint16_t product);

/* Unplugs a device: it leaves the bus at the next usb_find_devices, and
 * every transfer on a handle open on it fails with -ENODEV at once. */
void vusb_unplug(int device);
/* Plugs an unplugged device back in, as a new arrival. */
void vusb_replug(int device);

enum vusb_fault {
    VUSB_FAULT_OPEN_NO_HANDLE, /* usb_open returns NULL */
    VUSB_FAULT_SET_CONFIG,     /* usb_set_configuration returns -EBUSY */
    VUSB_FAULT_CLAIM,          /* usb_claim_interface returns -EBUSY */
    VUSB_FAULT_RELEASE,        /* usb_release_interface returns -ENOENT */
    VUSB_FAULT_CLOSE,          /* usb_close returns -EIO (the handle is freed all the same) */
};
/* Turns a fault of a device on (1) or off (0). */
void vusb_set_fault(int device, enum vusb_fault fault, int on);

enum vusb_transfer_fault {
    VUSB_TRANSFER_OK,        /* clears a pending fault */
    VUSB_TRANSFER_ERROR,     /* returns -EIO */
    VUSB_TRANSFER_TIMEOUT,   /* returns -ETIMEDOUT at once (after the timeout when pacing is on) */
    VUSB_TRANSFER_SHORT,     /* moves only `length` bytes */
    VUSB_TRANSFER_OVERCOUNT, /* moves what it would, but reports `length` bytes moved
                                    (give more than the size asked: a faulty USB layer) */
};
/* The next `count` transfers of `device` on `endpoint` (0 = the control
 * pipe, else the endpoint address with its direction bit) get the fault;
 * count -1 means every transfer until cleared. A transfer that fails on its
 * own (no card behind the device, no message pending) reports its error,
 * not the overcount. */
void vusb_set_transfer_fault(int device, int endpoint, enum vusb_transfer_fault fault, int count, int length);
/* The same, but the fault starts only once `after` more transfers on that
 * endpoint have gone through unharmed (a card that fails mid-run). */
void vusb_set_transfer_fault_after(
    int device, int endpoint, int after, enum vusb_transfer_fault fault, int count, int length);

/* The record usb_get_version hands out: present or not, and its driver
 * major version (-1: no kernel driver). */
void vusb_set_version_record(int present, int driver_major);

/* Paces channel-three reads like a high-speed bus (see CardModel). */
void vusb_set_pacing(int on);

/* Signal on endpoint 0x83 of every card: 0 sine, 1 counter pattern.
 * Restarts every card's stream at byte 0; cards added later get it too. */
void vusb_set_signal(int kind);

/* One logged usb_* call. Fields that a call does not have stay 0, except
 * that usb_set_debug logs its level in `value`, usb_set_altinterface its
 * setting in `value`, and usb_get_string_simple its string index in `index`. */
struct vusb_call {
    char function[32];                            /* "usb_bulk_read", ... */
    int device;                                   /* device id, -1 when the call names none */
    int handle;                                   /* serial number of the handle (1, 2, ...), 0 when none */
    int requesttype, request, value, index, size; /* usb_control_msg */
    int endpoint, length;                         /* bulk transfers */
    int configuration, interface;                 /* set_configuration, claim/release */
    int timeout;
    int result;       /* the value returned; calls returning a pointer log 1
                            for one and 0 for NULL; void calls log 0 */
    uint8_t data[16]; /* first bytes sent (out transfers) */
    int data_length;  /* how many of them are in `data` */
};

size_t vusb_log_count(void);
const struct vusb_call* vusb_log_at(size_t i);
void vusb_log_clear(void);
/* Number of logged calls of one function, e.g. "usb_init". */
size_t vusb_log_count_of(const char* function);

/* Firmware answers of one card: version (request 0x0C) and mode (0x32). */
void vusb_set_firmware(int device, uint16_t version, uint8_t mode);

/* Logging costs a little per call; benchmarks turn it off. On by default.
 * The log grows without bound while on (about 100 bytes a call); records
 * returned by vusb_log_at stay valid until vusb_log_clear or vusb_reset. */
void vusb_set_logging(int on);

/* libusb-win32's version query, exported by this library as well. Returns
 * NULL when vusb_set_version_record(0, ...) was set; otherwise dll is
 * 0.1.12.0 and driver.major the recorded driver major (-1: no kernel
 * driver, in which case every driver field is -1). A caller that defines
 * the struct itself defines VUSB_USB_VERSION_DEFINED first. On Windows,
 * libusb-win32's usb.h declares both. */
#if defined(_WIN32)
#include <usb.h>
#define VUSB_USB_VERSION_DEFINED
#endif
#ifndef VUSB_USB_VERSION_DEFINED
#define VUSB_USB_VERSION_DEFINED
struct usb_version {
    struct {
        int major;
        int minor;
        int micro;
        int nano;
    } dll;
    struct {
        int major;
        int minor;
        int micro;
        int nano;
    } driver;
};
#endif
const struct usb_version* usb_get_version(void);

/* Last wValue and wIndex that request 0x3D carried to a card (0 before any,
 * -1 for a device with no card). */
int vusb_last_set_mode_value(int device);
int vusb_last_set_mode_index(int device);

#ifdef __cplusplus
}
#endif
