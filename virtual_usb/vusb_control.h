/*
 * Control interface of the virtual USB layer: a drop-in libusb 0.1
 * (libusb-0.1.so.4, same ABI as Debian's <usb.h>) over a virtual bus of
 * simulated devices. These functions are exported from the same library;
 * tests and the demo use them to build the bus, inject faults and read the
 * log of usb_* calls. This folder depends on simulated_card/ only.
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
 * simulated card behind it; any other device refuses every transfer. */
int vusb_add_device(int bus, uint16_t vendor, uint16_t product);

/* Unplugs a device: it leaves the bus at the next usb_find_devices, and
 * every transfer on a handle open on it fails with -ENODEV at once. */
void vusb_unplug(int device);
/* Plugs an unplugged device back in, as a new arrival. */
void vusb_replug(int device);

enum vusb_fault {
    VUSB_FAULT_OPEN_NO_HANDLE,   /* usb_open returns NULL */
    VUSB_FAULT_SET_CONFIG,       /* usb_set_configuration returns -EBUSY */
    VUSB_FAULT_CLAIM,            /* usb_claim_interface returns -EBUSY */
    VUSB_FAULT_RELEASE,          /* usb_release_interface returns -ENOENT */
    VUSB_FAULT_CLOSE,            /* usb_close returns -EIO (the handle is freed all the same) */
};
/* Turns a fault of a device on (1) or off (0). */
void vusb_set_fault(int device, enum vusb_fault fault, int on);

enum vusb_transfer_fault {
    VUSB_TRANSFER_OK,            /* clears a pending fault */
    VUSB_TRANSFER_ERROR,         /* returns -EIO */
    VUSB_TRANSFER_TIMEOUT,       /* returns -ETIMEDOUT at once (after the timeout when pacing is on) */
    VUSB_TRANSFER_SHORT,         /* moves only `short_length` bytes */
};
/* The next `count` transfers of `device` on `endpoint` (0 = the control
 * pipe, else the endpoint address with its direction bit) get the fault;
 * count -1 means every transfer until cleared. */
void vusb_set_transfer_fault(int device, int endpoint, enum vusb_transfer_fault fault,
                             int count, int short_length);

/* The record usb_get_version hands out: present or not, and its driver
 * major version (-1: no kernel driver). */
void vusb_set_version_record(int present, int driver_major);

/* Paces channel-three reads like a high-speed bus (see CardModel). */
void vusb_set_pacing(int on);

/* Signal on endpoint 0x83 of every card: 0 sine, 1 counter pattern. */
void vusb_set_signal(int kind);

/* One logged usb_* call. Fields that a call does not have stay 0. */
struct vusb_call {
    char function[32];   /* "usb_bulk_read", ... */
    int device;          /* device id, -1 when the call names none */
    int handle;          /* serial number of the handle (1, 2, ...), 0 when none */
    int requesttype, request, value, index, size; /* usb_control_msg */
    int endpoint, length;                         /* bulk transfers */
    int configuration, interface;                 /* set_configuration, claim/release */
    int timeout;
    int result;          /* the value returned (NULL handle: 0) */
    uint8_t data[16];    /* first bytes sent (out transfers) */
    int data_length;     /* how many of them are in `data` */
};

size_t vusb_log_count(void);
const struct vusb_call *vusb_log_at(size_t i);
void vusb_log_clear(void);
/* Number of logged calls of one function, e.g. "usb_init". */
size_t vusb_log_count_of(const char *function);

/* Firmware answers of one card: version (request 0x0C) and mode (0x32). */
void vusb_set_firmware(int device, uint16_t version, uint8_t mode);

/* Logging costs a little per call; benchmarks turn it off. On by default. */
void vusb_set_logging(int on);

#ifdef __cplusplus
}
#endif
