// SPDX-License-Identifier: MIT
/*
 * This folder depends on nothing: it describes a binary interface.
 *
 * The libusb 0.1 interface as libusb-win32's libusb0.dll offers it on 32-bit
 * Windows, for the Windows build (on Linux, Debian's <usb.h> is used). Named
 * usb.h so that the same `#include <usb.h>` picks the right one on each
 * platform. Written from libusb-win32's public header; what matters is the
 * binary layout, which differs from Linux's:
 *  - every record is byte-packed;
 *  - file and directory names are 512 bytes (LIBUSB_PATH_MAX);
 *  - `usb_busses` is not exported: the bus list comes from usb_get_busses();
 *  - usb_get_version() reports the DLL's and the kernel driver's versions.
 * Functions are plain C names with the C calling convention (cdecl).
 * Only what this project uses is declared.
 */
#ifndef KORVANE_LIBUSB_WIN32_USB_H
#define KORVANE_LIBUSB_WIN32_USB_H

#include <stddef.h>

/* <windows.h> defines `interface` as a macro; here it is a field name. */
#ifdef interface
#undef interface
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LIBUSB_PATH_MAX 512

#define USB_CLASS_PER_INTERFACE 0
#define USB_CLASS_VENDOR_SPEC 0xff

#define USB_DT_DEVICE 0x01
#define USB_DT_CONFIG 0x02
#define USB_DT_STRING 0x03
#define USB_DT_INTERFACE 0x04
#define USB_DT_ENDPOINT 0x05

#define USB_DT_DEVICE_SIZE 18
#define USB_DT_CONFIG_SIZE 9
#define USB_DT_INTERFACE_SIZE 9
#define USB_DT_ENDPOINT_SIZE 7

#define USB_ENDPOINT_IN 0x80
#define USB_ENDPOINT_OUT 0x00
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_BULK 2

#define USB_REQ_GET_STATUS 0x00
#define USB_REQ_GET_DESCRIPTOR 0x06
#define USB_REQ_GET_CONFIGURATION 0x08

#define USB_TYPE_STANDARD (0x00 << 5)
#define USB_TYPE_VENDOR (0x02 << 5)
#define USB_RECIP_DEVICE 0x00

#pragma pack(push, 1)

struct usb_endpoint_descriptor {
    unsigned char bLength;
    unsigned char bDescriptorType;
    unsigned char bEndpointAddress;
    unsigned char bmAttributes;
    unsigned short wMaxPacketSize;
    unsigned char bInterval;
    unsigned char bRefresh;
    unsigned char bSynchAddress;
    unsigned char* extra;
    int extralen;
};

struct usb_interface_descriptor {
    unsigned char bLength;
    unsigned char bDescriptorType;
    unsigned char bInterfaceNumber;
    unsigned char bAlternateSetting;
    unsigned char bNumEndpoints;
    unsigned char bInterfaceClass;
    unsigned char bInterfaceSubClass;
    unsigned char bInterfaceProtocol;
    unsigned char iInterface;
    struct usb_endpoint_descriptor* endpoint;
    unsigned char* extra;
    int extralen;
};

struct usb_interface {
    struct usb_interface_descriptor* altsetting;
    int num_altsetting;
};

struct usb_config_descriptor {
    unsigned char bLength;
    unsigned char bDescriptorType;
    unsigned short wTotalLength;
    unsigned char bNumInterfaces;
    unsigned char bConfigurationValue;
    unsigned char iConfiguration;
    unsigned char bmAttributes;
    unsigned char MaxPower;
    struct usb_interface* interface;
    unsigned char* extra;
    int extralen;
};

struct usb_device_descriptor {
    unsigned char bLength;
    unsigned char bDescriptorType;
    unsigned short bcdUSB;
    unsigned char bDeviceClass;
    unsigned char bDeviceSubClass;
    unsigned char bDeviceProtocol;
    unsigned char bMaxPacketSize0;
    unsigned short idVendor;
    unsigned short idProduct;
    unsigned short bcdDevice;
    unsigned char iManufacturer;
    unsigned char iProduct;
    unsigned char iSerialNumber;
    unsigned char bNumConfigurations;
};

struct usb_bus;

struct usb_device {
    struct usb_device *next, *prev;
    char filename[LIBUSB_PATH_MAX];
    struct usb_bus* bus;
    struct usb_device_descriptor descriptor;
    struct usb_config_descriptor* config;
    void* dev;
    unsigned char devnum;
    unsigned char num_children;
    struct usb_device** children;
};

struct usb_bus {
    struct usb_bus *next, *prev;
    char dirname[LIBUSB_PATH_MAX];
    struct usb_device* devices;
    unsigned long location;
    struct usb_device* root_dev;
};

/* A driver version of -1 means that the kernel driver is not installed. */
struct usb_version {
    struct {
        int major, minor, micro, nano;
    } dll;
    struct {
        int major, minor, micro, nano;
    } driver;
};

#pragma pack(pop)

typedef struct usb_dev_handle usb_dev_handle;

void usb_init(void);
void usb_set_debug(int level);
int usb_find_busses(void);
int usb_find_devices(void);
struct usb_bus* usb_get_busses(void);
struct usb_device* usb_device(usb_dev_handle* dev);
const struct usb_version* usb_get_version(void);

usb_dev_handle* usb_open(struct usb_device* dev);
int usb_close(usb_dev_handle* dev);
int usb_set_configuration(usb_dev_handle* dev, int configuration);
int usb_claim_interface(usb_dev_handle* dev, int interface);
int usb_release_interface(usb_dev_handle* dev, int interface);
int usb_set_altinterface(usb_dev_handle* dev, int alternate);
int usb_resetep(usb_dev_handle* dev, unsigned int ep);
int usb_clear_halt(usb_dev_handle* dev, unsigned int ep);
int usb_reset(usb_dev_handle* dev);

int usb_control_msg(
    usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size, int timeout);
/* libusb-win32 declares the buffer of the writes without const; the call
 * only reads it, and the pointer is passed the same either way. */
int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);

int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen);
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen);
int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size);
int usb_get_descriptor_by_endpoint(
    usb_dev_handle* udev, int ep, unsigned char type, unsigned char index, void* buf, int size);
char* usb_strerror(void);

#ifdef __cplusplus
}

/* The layout libusb0.dll hands out on 32-bit Windows, pinned wherever the
 * card library reads it (the bus list, the device record and its
 * descriptor, the version record). */
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(usb_bus, next) == 0 && offsetof(usb_bus, dirname) == 8, "usb_bus");
static_assert(offsetof(usb_bus, devices) == 520 && offsetof(usb_bus, location) == 524, "usb_bus");
static_assert(offsetof(usb_bus, root_dev) == 528 && sizeof(usb_bus) == 532, "usb_bus");
static_assert(offsetof(struct usb_device, next) == 0 && offsetof(struct usb_device, filename) == 8, "usb_device");
static_assert(offsetof(struct usb_device, bus) == 520 && offsetof(struct usb_device, descriptor) == 524, "usb_device");
static_assert(offsetof(struct usb_device, config) == 542 && offsetof(struct usb_device, devnum) == 550, "usb_device");
static_assert(offsetof(struct usb_device, children) == 552 && sizeof(struct usb_device) == 556, "usb_device");
static_assert(offsetof(usb_device_descriptor, idVendor) == 8, "usb_device_descriptor");
static_assert(offsetof(usb_device_descriptor, idProduct) == 10, "usb_device_descriptor");
static_assert(sizeof(usb_device_descriptor) == USB_DT_DEVICE_SIZE, "usb_device_descriptor");
static_assert(offsetof(usb_version, driver.major) == 16 && sizeof(usb_version) == 32, "usb_version");
#endif
#endif

#endif /* KORVANE_LIBUSB_WIN32_USB_H */
