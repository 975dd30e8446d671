// SPDX-License-Identifier: MIT
/* Lists what libusb 0.1 finds, one line per device: "BBB/DDD devnum=N vvvv:pppp
 * configurations=N interfaces=N endpoints=e1,e2,...". Run under the host to
 * see the emulated bus through the real enumeration path. */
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
            printf("\n");
        }
    }
    return 0;
}
