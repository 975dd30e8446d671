// SPDX-License-Identifier: MIT
// The card library's core: discovery of Korvane cards with their identity, a connection object and
// exchanges that say how many bytes moved and what libusb reported. The exported entries of
// Korvane.h are thin wrappers over its discovery and exchanges (mivra_open keeps its own steps: a
// handle whose configuration or claim failed stays its connection); the korvane tool (and any in-tree program) links it directly
// as the static library korvane_core (position-independent, so a Python module may link it too).
//
// Transfer results. Every exchange returns a `transfer`: `bytes` moved (>= 0) and `error`, 0 or the
// negative errno libusb 0.1 reported (-ETIMEDOUT, -ENODEV for a card that is gone, -EIO ...). A
// short transfer is error 0 with fewer bytes than asked (Debian's libusb 0.1 clears a stalled bulk
// endpoint and reports 0 bytes); complete() tells a whole one. libusb 0.1 reports either a count or
// an error, never both, so a failed transfer has bytes 0.
//
// Threads. A connection touches only its own handle and the caller's buffers: different
// connections may be used from different threads at once, and each call may run with a Python GIL
// released; one connection must not be used from two threads at the same time. scan() and open()
// rescan libusb's process-wide bus list, which frees the records of cards that left; the core
// serialises them against each other with one mutex of its own. A program that also calls the
// library's exported entries in the same process must not call mivra_init while scan() or open()
// runs. Connections stay valid across a rescan.
//
// libusb 0.1 is initialised (usb_init) once, on the first scan() or open().
#pragma once

#include <usb.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_wire.h"

namespace korvane::core {

struct transfer {
    int bytes = 0;  // bytes moved
    int error = 0;  // 0, or the negative errno libusb reported

    bool failed() const { return error != 0; }
    bool complete(size_t asked) const { return error == 0 && static_cast<size_t>(bytes) == asked; }
};

// A libusb 0.1 result (a count or a negative errno) as a transfer.
inline transfer transfer_of(int usb_result)
{
    return usb_result < 0 ? transfer{0, usb_result} : transfer{usb_result, 0};
}

// ---- Exchanges on an open libusb handle (the entries and connection use these) ----------------

// Vendor request towards the card; `data` may be null when `length` is 0.
inline transfer control_out(
    usb_dev_handle *handle, uint8_t request, uint16_t value, uint16_t index, const uint8_t *data, uint16_t length)
{
    // libusb 0.1 takes a non-const buffer even for the out direction.
    return transfer_of(usb_control_msg(handle, KORVANE_REQUEST_TYPE_OUT, request, value, index,
        const_cast<char *>(reinterpret_cast<const char *>(data)), length, KORVANE_TIMEOUT_MS));
}

// Vendor request from the card: up to `length` reply bytes into `data`.
inline transfer control_in(
    usb_dev_handle *handle, uint8_t request, uint16_t value, uint16_t index, uint8_t *data, uint16_t length)
{
    return transfer_of(usb_control_msg(handle, KORVANE_REQUEST_TYPE_IN, request, value, index,
        reinterpret_cast<char *>(data), length, KORVANE_TIMEOUT_MS));
}

// Channel two out: `length` bytes of a frame to endpoint 0x02, as they are.
inline transfer bulk_write_frame(usb_dev_handle *handle, const uint8_t *frame, int length)
{
    return transfer_of(usb_bulk_write(
        handle, KORVANE_ENDPOINT_WRITE, reinterpret_cast<const char *>(frame), length, KORVANE_TIMEOUT_MS));
}

// Channel two in: up to `length` bytes from endpoint 0x82. The count is libusb's: a USB layer may
// report more than was asked, so a caller copying from `buffer` bounds the count by `length`.
inline transfer bulk_read_reply(usb_dev_handle *handle, uint8_t *buffer, int length)
{
    return transfer_of(
        usb_bulk_read(handle, KORVANE_ENDPOINT_REPLY, reinterpret_cast<char *>(buffer), length, KORVANE_TIMEOUT_MS));
}

// Channel three: one bulk read of `length` bytes from endpoint 0x83 straight into `buffer`. Bytes a
// short read did not reach keep their contents. The raw libusb result, for the hot path.
inline int bulk_read_data(usb_dev_handle *handle, uint8_t *buffer, uint32_t length)
{
    return usb_bulk_read(
        handle, KORVANE_ENDPOINT_DATA, reinterpret_cast<char *>(buffer), static_cast<int>(length), KORVANE_TIMEOUT_MS);
}

// ---- Discovery --------------------------------------------------------------------------------

// Whether a USB device is a Korvane card (vendor 0x0426, product 0x1000).
bool is_korvane_card(const struct usb_device *dev);

// Whether libusb has a kernel driver to scan with (libusb-win32's driver; usbfs on Linux).
bool usb_driver_available();

// Rescans libusb's bus list (usb_find_busses, usb_find_devices) and stores up to `capacity` cards
// in `table`, in bus order; returns how many. Returns 0 without a rescan when no driver is
// available. The records belong to libusb and stay valid until the next rescan. No lock is taken:
// the library's entries call it under their own contract.
unsigned find_cards(struct usb_device **table, unsigned capacity);

// The number in a libusb 0.1 bus or device name: "001" on Linux (usbfs), "bus-0" or
// "\\.\libusb0-0004--0x0426-0x1000" with libusb-win32 (the digits after the first '-'). 0 when
// there is none.
unsigned number_in_name(const char *name);

// A card as scan() found it.
struct card_record {
    unsigned index = 0;         // position in bus order: what open(index) takes
    unsigned bus = 0;           // bus number
    unsigned address = 0;       // device address on that bus
    std::string serial;         // the serial number string; empty when the card has none
    int firmware_version = -1;  // request 0x0C's answer; -1 when the card could not be asked or did not answer

    // "BUS.ADDRESS" with three digits each, as sigrok's conn= takes it: "001.004".
    std::string name() const;
    // The card as scan lists it and recordings name it: "card 0: 001.004, serial KV000001, firmware
    // 0x0105" (no serial part without one; "firmware unknown (no reply)" when it did not answer).
    std::string identity() const;
};

// The most cards scan() and open() look at: more than any bus holds.
constexpr unsigned kMaxScannedCards = 256;

// Every Korvane card on the buses, in bus order (not limited to the library's ten). With `ask_cards` each card is
// opened briefly to read its serial string and firmware version (a card another program holds still
// answers both: neither needs its interface). Thread-safe against other scan() and open() calls.
std::vector<card_record> scan(bool ask_cards = true);

// How a card is named: its index in bus order ("0", "3") or its place "BUS.ADDRESS" ("001.004",
// "1.4"). False when `text` is neither.
struct card_selector {
    bool by_place = false;
    unsigned index = 0;
    unsigned bus = 0, address = 0;
};
bool parse_card_selector(const std::string &text, card_selector &selector);

// ---- Connection -------------------------------------------------------------------------------

enum class open_status {
    ok,
    no_cards,          // no Korvane card on any bus
    no_such_card,      // cards are attached, but none at that index or place (it may have left)
    cannot_open,       // usb_open failed
    cannot_configure,  // configuration 1 was refused
    cannot_claim,      // interface 0 was refused (another program may hold it)
    bad_name,          // the name is neither an index nor BUS.ADDRESS (no rescan was made)
};

class connection;

// The error of an exchange on a closed connection.
constexpr int kNotOpen = -ENODEV;

struct open_result {
    open_status status = open_status::no_cards;
    int error = 0;       // libusb's result for cannot_configure / cannot_claim
    unsigned cards = 0;  // cards found by the rescan
    card_record card;    // the card asked for (identity only: no serial or version is read here)
};

// One open card: configuration 1 selected and interface 0 claimed; closed (interface released) by
// close() or the destructor. Move-only.
class connection {
public:
    connection() = default;
    ~connection() { close(); }
    connection(connection &&other) noexcept : handle_(other.handle_), card_(other.card_) { other.handle_ = nullptr; }
    connection &operator=(connection &&other) noexcept;
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Rescans, then opens the card named (by index or by place). On anything but ok the connection
    // stays closed.
    static open_result open(const card_selector &which, connection &out);
    static open_result open(unsigned index, connection &out);
    // By an index or place as text ("2", "001.004"), as parse_card_selector reads it.
    static open_result open(const std::string &name, connection &out);

    bool is_open() const { return handle_ != nullptr; }
    const card_record &card() const { return card_; }
    // Asks the open card for its serial string and firmware version, as scan() does, and keeps them
    // in card(). Opening asks nothing, so that a command's first request is its own.
    const card_record &identify();
    // Releases interface 0 and closes the handle; returns usb_close's result (0 when not open).
    int close();

    // A request's answer: `value` is meaningful only when ok() (every reply byte arrived).
    struct reply {
        transfer result;
        int value = -1;
        bool ok() const { return value >= 0; }
    };
    reply version();                                    // request 0x0C: bytes 1 + 256 * 2 of a 3-byte answer
    reply mode();                                       // request 0x32: byte 1 of a 2-byte answer
    transfer set_mode(uint16_t value, uint16_t index);  // request 0x3D, no data stage

    // Channel two: sends `length` (0..255) message bytes after their length byte, one frame of
    // length + 1 bytes. transfer.bytes counts the frame's bytes, the length byte included.
    transfer write_channel2(const uint8_t *message, size_t length);
    // Up to `length` bytes of the card's answer, as the card sends it (its echo: the length byte
    // first); a frame is at most KORVANE_FRAME_SIZE bytes. bytes is never more than `length`.
    transfer read_channel2(uint8_t *buffer, size_t length);
    // Channel three: one read of `length` bytes into `buffer`; a short read leaves the bytes it did
    // not reach as they were.
    // On a closed connection every exchange returns error -ENODEV and makes no USB call.
    transfer read_channel3(uint8_t *buffer, uint32_t length)
    {
        return handle_ ? transfer_of(bulk_read_data(handle_, buffer, length)) : transfer{0, kNotOpen};
    }

    // The libusb handle, for callers that need a libusb call of their own.
    usb_dev_handle *handle() const { return handle_; }

private:
    usb_dev_handle *handle_ = nullptr;
    card_record card_;
};

// Releases interface 0 (a failed release must not keep the handle open) and closes the handle.
int release_and_close(usb_dev_handle *handle);

}  // namespace korvane::core
