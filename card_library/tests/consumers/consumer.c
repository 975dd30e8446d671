/* SPDX-License-Identifier: MIT */
/* A program built against the installed library, as a user of the package
 * builds one: finds the cards, opens the first, asks its firmware version and
 * reads a block of channel three. Prints what it saw; exits 1 when the card
 * did not answer as a simulated card does. */
#include <Korvane.h>
#include <korvane_wire.h>

#include <stdio.h>

int main(void)
{
    uint8_t block[KORVANE_BLOCK_SIZE];
    const uint32_t cards = mivra_init();
    const uint32_t opened = cards > 0 ? mivra_open(0) : 1;
    const int32_t version = opened == 0 ? mivra_get_version() : -1;
    const int32_t read = opened == 0 ? mivra_read_channel3(sizeof block, block) : -1;
    mivra_close();
    printf("cards=%u open=%u version=0x%04x read=%d library=%d\n", (unsigned)cards, (unsigned)opened, (unsigned)version,
        (int)read, (int)mivra_dll_version());
    return cards > 0 && opened == 0 && version == 0x0105 && read == 0 && mivra_dll_version() == KORVANE_DLL_VERSION ? 0
                                                                                                                    : 1;
}
