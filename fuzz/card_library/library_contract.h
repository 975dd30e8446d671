// SPDX-License-Identifier: MIT
// The library's documented behaviour (card_library/Korvane.h) as a model of its state (the cards
// of the latest discovery, the connection, the frame buffer's bytes) and one checked call per
// entry. Each runs the entry on the fake USB layer, walks the USB calls it made, and aborts at the
// first one the contract does not allow, at a wrong result, or at a caller's buffer that holds
// anything but what the contract says.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::fuzz::library_contract {

// The load hook has run usb_init once, before any entry, and made no other USB call.
void check_loaded();

void lib_main(uint32_t reason);
void dll_version();
uint32_t init();
uint32_t open(uint32_t index);
void close();
void get_version();
void get_mode();
void set_mode(uint32_t mode);
// `length` as the caller gives it; the buffer holds min(length, 2 * KORVANE_FRAME_SIZE) bytes, never
// fewer than the contract lets the library write.
void read_channel(uint32_t length);
// `frame` is sent as it is: byte 0 and byte 0 bytes after it.
void write_channel(uint32_t length, const std::vector<uint8_t>& frame);
void read_channel3(uint16_t length);

bool connected();

}  // namespace korvane::fuzz::library_contract
