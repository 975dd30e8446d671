// SPDX-License-Identifier: MIT
// libusb1_init: initialises libusb-1.0 and ends; exit 0 if libusb_init succeeded, else 1.
#include <libusb.h>

int main(void)
{
    libusb_context* context = NULL;
    if (libusb_init(&context) != 0) return 1;
    libusb_exit(context);
    return 0;
}
