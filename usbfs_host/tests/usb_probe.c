// SPDX-License-Identifier: MIT
/* Lists what libusb 0.1 finds, one line per device: "BBB/DDD devnum=N vvvv:pppp
 * configurations=N interfaces=N endpoints=e1,e2,... descriptors=D/C/Q/O class=cc
 * strings=manufacturer|product|serial": the device, configuration, device
 * qualifier and other-speed configuration descriptors in hex and the strings,
 * as the device sends them ("-" for one it has not). Run under the host to see the emulated bus through
 * the real enumeration path, or on the drop-in libusb to compare. */
#include <stdio.h>
#include <usb.h>

static void print_descriptors(usb_dev_handle* handle)
{
    static const unsigned char types[] = {
        USB_DT_DEVICE, USB_DT_CONFIG, 0x06 /* device qualifier */, 0x07 /* other-speed configuration */};
    printf(" descriptors=");
    for (int k = 0; k < 4; ++k) {
        unsigned char bytes[255];
        const int n = handle ? usb_get_descriptor(handle, types[k], 0, bytes, sizeof bytes) : -1;
        printf("%s%s", k ? "/" : "", n > 0 ? "" : "-");
        for (int i = 0; i < n; ++i) printf("%02x", bytes[i]);
    }
}

int main(void)
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            printf("%s/%s devnum=%d %04x:%04x configurations=%d", bus->dirname, dev->filename, dev->devnum,
                dev->descriptor.idVendor, dev->descriptor.idProduct, dev->descriptor.bNumConfigurations);
            if (dev->config) {
                const struct usb_interface_descriptor* alt = dev->config[0].interface[0].altsetting;
                printf(" interfaces=%d endpoints=", dev->config[0].bNumInterfaces);
                for (int e = 0; e < alt->bNumEndpoints; ++e)
                    printf(
                        "%s%02x/%d", e ? "," : "", alt->endpoint[e].bEndpointAddress, alt->endpoint[e].wMaxPacketSize);
            }
            usb_dev_handle* handle = usb_open(dev);
            print_descriptors(handle);
            printf(" class=%02x strings=", dev->descriptor.bDeviceClass);
            const int indexes[] = {
                dev->descriptor.iManufacturer, dev->descriptor.iProduct, dev->descriptor.iSerialNumber};
            for (int k = 0; k < 3; ++k) {
                char text[128] = "-";
                if (indexes[k] && (!handle || usb_get_string_simple(handle, indexes[k], text, sizeof text) < 0))
                    snprintf(text, sizeof text, "?");
                printf("%s%s", k ? "|" : "", text);
            }
            if (handle) usb_close(handle);
            printf("\n");
        }
    }
    return 0;
}
