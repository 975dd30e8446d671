// SPDX-License-Identifier: MIT
/* Lists what libusb 0.1 finds, one line per device: "BBB/DDD devnum=N vvvv:pppp
 * configurations=N interfaces=N endpoints=e1,e2,... class=cc
 * strings=manufacturer|product|serial" (the strings read from the device,
 * "-" for one it has not). Run under the host to see the emulated bus through
 * the real enumeration path, or on the drop-in libusb to compare. */
#include <stdio.h>
#include <usb.h>

int main(void)
{
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus *bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device *dev = bus->devices; dev; dev = dev->next) {
            printf("%s/%s devnum=%d %04x:%04x configurations=%d", bus->dirname, dev->filename, dev->devnum,
                   dev->descriptor.idVendor, dev->descriptor.idProduct,
                   dev->descriptor.bNumConfigurations);
            if (dev->config) {
                const struct usb_interface_descriptor *alt = dev->config[0].interface[0].altsetting;
                printf(" interfaces=%d endpoints=", dev->config[0].bNumInterfaces);
                for (int e = 0; e < alt->bNumEndpoints; ++e)
                    printf("%s%02x/%d", e ? "," : "", alt->endpoint[e].bEndpointAddress,
                           alt->endpoint[e].wMaxPacketSize);
            }
            printf(" class=%02x strings=", dev->descriptor.bDeviceClass);
            const int indexes[] = {dev->descriptor.iManufacturer, dev->descriptor.iProduct,
                                   dev->descriptor.iSerialNumber};
            usb_dev_handle *handle = usb_open(dev);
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
