// SPDX-License-Identifier: MIT
// The card library's core: discovery of Korvane cards with their identity, a connection object and
// exchanges that say how many bytes moved and what libusb reported. The exported entries of
// Korvane.h are thin wrappers over its discovery and exchanges (mivra_open keeps its own steps: a
// handle whose configuration or claim failed stays its connection); the korvane tool (and any in-tree program) links it directly
// as the static library korvane_core (position-independent, so a Python module may link it too).
//
// Transfer results. Every exchange returns a `Transfer`: `bytes` moved (>= 0) and `error`, 0 or the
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

struct Transfer {
    int bytes = 0;  // bytes moved
    int error = 0;  // 0, or the negative errno libusb reported

    bool failed() const { return error != 0; }
    bool complete(size_t asked) const { return error == 0 && static_cast<size_t>(bytes) == asked; }
};

// A libusb 0.1 result (a count or a negative errno) as a transfer.
inline Transfer transfer_of(int usb_result)
{
    return usb_result < 0 ? Transfer{0, usb_result} : Transfer{usb_result, 0};
}

// ---- Exchanges on an open libusb handle (the entries and connection use these) ----------------

// Vendor request towards the card; `data` may be null when `length` is 0.
inline Transfer control_out(usb_dev_handle* handle, uint8_t request, uint16_t value, uint16_t index,
    const uint8_t* data, uint16_t length, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    // libusb 0.1 takes a non-const buffer even for the out direction.
    return transfer_of(usb_control_msg(handle, KORVANE_REQUEST_TYPE_OUT, request, value, index,
        const_cast<char*>(reinterpret_cast<const char*>(data)), length, timeout_ms));
}

// Vendor request from the card: up to `length` reply bytes into `data`.
inline Transfer control_in(usb_dev_handle* handle, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
    uint16_t length, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    return transfer_of(usb_control_msg(
        handle, KORVANE_REQUEST_TYPE_IN, request, value, index, reinterpret_cast<char*>(data), length, timeout_ms));
}

// Channel two out: `length` bytes of a frame to endpoint 0x02, as they are.
inline Transfer bulk_write_frame(
    usb_dev_handle* handle, const uint8_t* frame, int length, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    return transfer_of(
        usb_bulk_write(handle, KORVANE_ENDPOINT_WRITE, reinterpret_cast<const char*>(frame), length, timeout_ms));
}

// Channel two in: up to `length` bytes from endpoint 0x82. The count is libusb's: a USB layer may
// report more than was asked, so a caller copying from `buffer` bounds the count by `length`.
inline Transfer bulk_read_reply(
    usb_dev_handle* handle, uint8_t* buffer, int length, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    return transfer_of(
        usb_bulk_read(handle, KORVANE_ENDPOINT_REPLY, reinterpret_cast<char*>(buffer), length, timeout_ms));
}

// Channel three: one bulk read of `length` bytes from endpoint 0x83 straight into `buffer`. Bytes a
// short read did not reach keep their contents. The raw libusb result, for the hot path.
inline int bulk_read_data(usb_dev_handle* handle, uint8_t* buffer, uint32_t length, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    return usb_bulk_read(
        handle, KORVANE_ENDPOINT_DATA, reinterpret_cast<char*>(buffer), static_cast<int>(length), timeout_ms);
}

// ---- Discovery --------------------------------------------------------------------------------

// Whether a USB device is a Korvane card (vendor 0x0426, product 0x1000).
bool is_korvane_card(const struct usb_device* dev);

// Whether libusb has a kernel driver to scan with (libusb-win32's driver; usbfs on Linux).
bool usb_driver_available();

// Rescans libusb's bus list (usb_find_busses, usb_find_devices) and stores up to `capacity` cards
// in `table`, in the order libusb lists them (its bus list, then each bus's device list: on Linux
// the order of the usbfs folders, not of the numbers); returns how many. This is the order of the
// library's ten-slot device_table, which its callers rely on; scan() and open() sort by place
// instead. Returns 0 without a rescan when no driver is available. The records belong to libusb
// and stay valid until the next rescan. No lock is taken: the library's entries call it under
// their own contract.
unsigned find_cards(struct usb_device** table, unsigned capacity);

// The number in a libusb 0.1 bus or device name: "001" on Linux (usbfs), "bus-0" or
// "\\.\libusb0-0004--0x0426-0x1000" with libusb-win32 (the digits after the first '-'). 0 when
// there is none.
unsigned number_in_name(const char* name);

// A card as scan() found it.
struct CardRecord {
    unsigned index = 0;         // position in (bus, address) order: what open(index) takes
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

// Every Korvane card on the buses, ordered by (bus, address) and indexed so (not limited to the
// library's ten). The order is the same on every platform and after every rescan: a card keeps
// its index while no card with a smaller place comes or goes. With `ask_cards` each card is
// opened briefly to read its serial string and firmware version (a card another program holds
// still answers both: neither needs its interface). Thread-safe against other scan() and open()
// calls.
std::vector<CardRecord> scan(bool ask_cards = true);

// How a card is named, by the tool's --card and Python's open():
//   an index in scan()'s order     "0", "11" (digits only, no leading zero)
//   its place BUS.ADDRESS          "001.004", "1.4" (digits, a dot, digits)
//   its serial number string       "KV000001" (any other text of printable ASCII without blanks,
//                                  not starting with '-'; a serial of digits only is taken as an index)
// The index and the place hold while the cards stay as they are; the serial survives a replug.
struct CardSelector {
    enum class Kind { Index, Place, Serial };
    Kind by = Kind::Index;
    unsigned index = 0;
    unsigned bus = 0, address = 0;
    std::string serial;

    bool by_place() const { return by == Kind::Place; }
};
// False when `text` is none of the three (empty, a blank, a byte outside printable ASCII, "1.x",
// "010", "-1").
bool parse_card_selector(const std::string& text, CardSelector& selector);

// Which of `cards` (scan()'s list; serials filled in when `which` is by serial) `which` names: the
// positions in `cards` of every match. An index or a place matches one card at most; a serial may
// match several, which open() refuses, since it cannot tell which card was meant.
std::vector<size_t> cards_named(const CardSelector& which, const std::vector<CardRecord>& cards);

// ---- Connection -------------------------------------------------------------------------------

enum class OpenStatus {
    Ok,
    NoCards,          // no Korvane card on any bus
    NoSuchCard,       // cards are attached, but none at that index, place or serial (it may have left)
    Ambiguous,        // two cards or more have the serial asked for (`matches` lists them)
    CannotOpen,       // usb_open failed
    CannotConfigure,  // configuration 1 was refused
    CannotClaim,      // interface 0 was refused (another program may hold it)
    BadName,          // the name is none of an index, BUS.ADDRESS or a serial (no rescan was made)
};

class Connection;

// The error of an exchange on a closed connection.
constexpr int kNotOpen = -ENODEV;

struct OpenResult {
    OpenStatus status = OpenStatus::NoCards;
    int error = 0;                    // libusb's result for CannotConfigure / CannotClaim
    std::string usb_message;          // usb_strerror() right after the call that failed, for cannot_*
    unsigned cards = 0;               // cards found by the rescan
    CardRecord card;                  // the card asked for (identity only: no version is read here)
    std::vector<CardRecord> found;    // every card the rescan found, in scan()'s order
    std::vector<CardRecord> matches;  // ambiguous: the cards with the serial asked for
};

// What an open that found no card, no such card or two by one serial says, naming what was asked
// and what is there: "no card at index 11: 3 cards attached (index 0 to 2)", "no card with serial
// KV000009: 2 cards attached (KV000001 at 001.002, KV000002 at 001.003)", "serial KV000001 is
// shared by 2 cards (001.002, 001.005): name one by BUS.ADDRESS". Empty for the other statuses.
std::string open_failure_text(const OpenResult& result, const CardSelector& which);

// One open card: configuration 1 selected and interface 0 claimed; closed (interface released) by
// close() or the destructor. Move-only. Every exchange takes a timeout in milliseconds (the
// library's 1000 ms when not given).
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : handle_(other.handle_), card_(other.card_) { other.handle_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Rescans, then opens the card named (by index, place or serial: cards_named). On anything but
    // ok the connection stays closed.
    static OpenResult open(const CardSelector& which, Connection& out);
    static OpenResult open(unsigned index, Connection& out);
    // By a name as text ("2", "001.004", "KV000001"), as parse_card_selector reads it.
    static OpenResult open(const std::string& name, Connection& out);

    bool is_open() const { return handle_ != nullptr; }
    const CardRecord& card() const { return card_; }
    // Asks the open card for its serial string and firmware version, as scan() does, and keeps them
    // in card(). Opening asks nothing (but by serial), so that a command's first request is its own.
    const CardRecord& identify();
    // Releases interface 0 and closes the handle; returns usb_close's result (0 when not open).
    int close();

    // Whether the card has left the bus, or leaves it within `grace_ms`: rescans the bus every few
    // tens of milliseconds and looks for the card's place. After an unplug the host fails the
    // transfers in flight at once (an error, or no bytes) but drops the device a little later, and
    // only then do exchanges report -ENODEV. For a caller about to end on failed exchanges, never
    // per read. False on a closed connection (no card to look for). Thread-safe as scan() is.
    bool left_bus(int grace_ms = kLeaveGraceMs);
    static constexpr int kLeaveGraceMs = 1000;

    // A request's answer: `value` is meaningful only when ok() (every reply byte arrived).
    struct Reply {
        Transfer result;
        int value = -1;
        bool ok() const { return value >= 0; }
    };
    Reply version(int timeout_ms = KORVANE_TIMEOUT_MS);  // request 0x0C: bytes 1 + 256 * 2 of a 3-byte answer
    Reply mode(int timeout_ms = KORVANE_TIMEOUT_MS);     // request 0x32: byte 1 of a 2-byte answer
    // request 0x3D, no data stage
    Transfer set_mode(uint16_t value, uint16_t index, int timeout_ms = KORVANE_TIMEOUT_MS);

    // Channel two: sends `length` (0..255) message bytes after their length byte, one frame of
    // length + 1 bytes. transfer.bytes counts the frame's bytes, the length byte included.
    Transfer write_channel2(const uint8_t* message, size_t length, int timeout_ms = KORVANE_TIMEOUT_MS);
    // Up to `length` bytes of the card's answer, as the card sends it (its echo: the length byte
    // first); a frame is at most KORVANE_FRAME_SIZE bytes. bytes is never more than `length`.
    Transfer read_channel2(uint8_t* buffer, size_t length, int timeout_ms = KORVANE_TIMEOUT_MS);
    // Channel three: one read of `length` bytes into `buffer`; a short read leaves the bytes it did
    // not reach as they were.
    // On a closed connection every exchange returns error -ENODEV and makes no USB call.
    Transfer read_channel3(uint8_t* buffer, uint32_t length, int timeout_ms = KORVANE_TIMEOUT_MS)
    {
        return handle_ ? transfer_of(bulk_read_data(handle_, buffer, length, timeout_ms)) : Transfer{0, kNotOpen};
    }

    // A bulk read from the card (on `endpoint`, 0x82 or 0x83) as its caller should take it. Debian's
    // libusb 0.1 does not look at a URB's status: a stalled bulk read, and one in flight when the
    // card left, come back as reads that moved no bytes, without an error (other USB layers report
    // -EPIPE or -ENODEV themselves). The card never answers a read with an empty packet, so a read
    // that moved nothing of a nonzero length asked is one of those two: an endpoint status request
    // (GET_STATUS) then tells them apart: its own error (-ENODEV: the card left) or -EPIPE.
    // Costs nothing on a read that moved bytes.
    Transfer bulk_in_outcome(Transfer result, size_t asked, uint8_t endpoint)
    {
        if (result.bytes != 0 || result.error != 0 || asked == 0) return result;
        return endpoint_failure(endpoint);
    }

    // Clears the halt of `endpoint` (0x82, 0x83, 0x02): the host's CLEAR_FEATURE(ENDPOINT_HALT),
    // after which a stalled endpoint moves data again.
    Transfer clear_halt(uint8_t endpoint);
    // Resets the card on its port (a USB bus reset). The connection stays open on Linux, where
    // usbfs binds the claimed interface again; the card's halts are cleared.
    Transfer reset();

    // The libusb handle, for callers that need a libusb call of their own.
    usb_dev_handle* handle() const { return handle_; }

private:
    Transfer endpoint_failure(uint8_t endpoint);

    usb_dev_handle* handle_ = nullptr;
    CardRecord card_;
};

// Releases interface 0 (a failed release must not keep the handle open) and closes the handle.
int release_and_close(usb_dev_handle* handle);

}  // namespace korvane::core
