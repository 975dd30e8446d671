// SPDX-License-Identifier: MIT
// A fake libusb 0.1 for the card library's fuzzer: it defines the usb_* calls the library makes
// (and libusb-win32's usb_get_version), takes every answer from the fuzzer's input, and logs each
// call for the checks to compare with what the library's contract asks.
//
// This folder depends on the library's sources (card_library/) and libusb 0.1's <usb.h> only.
//
// Answers, each read from the input when the call is made (all zeros: the normal answer):
//   usb_get_version      1 byte s: s%4 0 record with driver major 1, 1 no record, 2 major -1,
//                        3 major = next byte as a signed value
//   usb_find_busses      1 byte c (0: no change), then 1 byte: bit i makes the i-th bus leave
//                        (its records freed); c%4 new busses, each 4 bytes of location and 1 byte
//                        whose bit 0 puts it first
//   usb_find_devices     per bus in list order, 1 byte c (0: no change), then 2 bytes: bit i makes
//                        the i-th device leave (its record freed); c%17 new devices, each 1 byte
//                        kind, the 18 bytes of its device descriptor and 1 byte device number;
//                        kind%4 0 a Korvane card, 1 the vendor with another product, 2 the product
//                        with another vendor, 3 the descriptor's own ids; kind bit 7 puts it first
//   usb_open             1 byte: %4 == 3 gives no handle
//   usb_set_configuration, usb_claim_interface, usb_release_interface
//                        1 byte s: s%8 below 5 gives 0, 7 a positive failure (1 + next byte),
//                        else an error code picked by the next byte
//   usb_close            1 byte s: s%8 below 6 gives 0, else an error code picked by the next byte
//   transfers            in: 1 byte m, the count written (0: all asked, else (m-1)%(size+1)); then
//                        the result; then the bytes written. out: the result only.
//                        The result, 1 byte r: r%8 0-2 the count written, 3 the size asked, 4 more
//                        than asked (size+1+next byte), 5 INT_MAX-next byte, 6 an error code picked
//                        by the next byte, 7 next byte % (size+1)
// Busses number at most 8 and devices per bus at most 24; additions past that are dropped.
#pragma once

#include <usb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"

namespace korvane::fuzz::fake_usb {

enum class UsbFn {
    Init,
    GetVersion,
    FindBusses,
    FindDevices,
    GetBusses,
    Open,
    SetConfiguration,
    ClaimInterface,
    ReleaseInterface,
    Close,
    ControlMsg,
    BulkWrite,
    BulkRead,
};
const char* name_of(UsbFn fn);

struct UsbCall {
    UsbFn fn;
    usb_dev_handle* handle = nullptr;
    struct usb_device* device = nullptr;  // usb_open's argument
    int arg = 0;                          // configuration, interface, request type or endpoint
    int request = 0;                      // control: bRequest, wValue, wIndex
    int value = 0;
    int index = 0;
    const void* bytes = nullptr;
    int size = 0;
    int timeout = 0;
    int result = 0;                    // usb_open: 0 with a handle, -1 without
    usb_dev_handle* opened = nullptr;  // usb_open's result
    bool driver_reported = false;      // usb_get_version: a record with a driver major other than -1
    std::vector<uint8_t> data;         // bytes written into the buffer (in) or read from it (out)
};

// Where the answers come from; null reads as an empty input.
void answer_from(FuzzInput* input);

// The calls since the last clear_calls.
const std::vector<UsbCall>& calls();
void clear_calls();

// usb_init calls since the process started (the library's load hook makes the first).
int init_calls();

// The bus lists: emptied (records freed) or set to one bus with one Korvane card.
void clear_world();
void one_card_world();
// The first `most` Korvane cards in bus order.
std::vector<struct usb_device*> cards_in_bus_order(size_t most);

size_t open_handles();

// Prints what the library did against its contract and aborts.
[[noreturn]] void violation(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvane::fuzz::fake_usb
