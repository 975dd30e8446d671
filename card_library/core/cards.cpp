// SPDX-License-Identifier: MIT
// Cards with their identity, and the connection to one of them.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "korvane_core.h"

namespace korvane::core {

namespace {

// Serialises rescans of libusb's bus list among the core's callers; usb_init runs under it once.
std::mutex &bus_list_mutex()
{
    // A function-local static is built on first use, and the language makes that step thread-safe,
    // so two threads making the first call still get the same mutex.
    static std::mutex mutex;
    return mutex;
}

// The plain bool has no protection of its own: rescan_locked() calls this while its callers,
// scan() and open(), hold the bus list mutex.
void init_usb_once()
{
    static bool initialised = false;
    if (!initialised) usb_init();
    initialised = true;
}

// Every card on the buses with its place; the device records stay valid until the next rescan.
struct found_card {
    struct usb_device *device;
    card_record record;
};

// The caller must hold bus_list_mutex() and keep it for as long as it uses the returned `device`
// pointers, since another rescan may free those records.
std::vector<found_card> rescan_locked()
{
    init_usb_once();
    struct usb_device *table[kMaxScannedCards];
    const unsigned count = find_cards(table, kMaxScannedCards);
    std::vector<found_card> cards;
    for (unsigned i = 0; i < count; ++i) {
        found_card card{table[i], {}};
        card.record.index = i;
        card.record.bus = number_in_name(table[i]->bus->dirname);
        card.record.address = number_in_name(table[i]->filename);
        cards.push_back(card);
    }
    return cards;
}

// Accepts one to six decimal digits, so the result is at most 999999 and cannot overflow. "004"
// gives 4; an empty range or a sign is refused. On failure `value` may already have changed: "12x"
// leaves 12 in it.
bool parse_number(const char *begin, const char *end, unsigned &value)
{
    if (begin == end || end - begin > 6) return false;
    value = 0;
    for (const char *c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return true;
}

// A vendor request for a `Size`-byte answer, its value read by `value_of` when every byte arrived.
template <size_t Size, typename ValueOf>
connection::reply ask(usb_dev_handle *handle, uint8_t request, ValueOf value_of)
{
    if (handle == nullptr) return {{0, kNotOpen}, -1};
    uint8_t frame[Size] = {};
    connection::reply answer;
    answer.result = control_in(handle, request, 0, 0, frame, Size);
    // A failed or short transfer leaves `value` at -1, which is what makes reply::ok() false; the
    // zeroed frame is never decoded as an answer.
    if (answer.result.complete(Size)) answer.value = value_of(frame);
    return answer;
}

// Bytes 1 + 256 * 2 of a 3-byte answer.
connection::reply ask_version(usb_dev_handle *handle)
{
    // The low byte comes first: 0x05 in byte 1 and 0x01 in byte 2 give 0x0105.
    return ask<3>(handle, KORVANE_REQUEST_VERSION, [](const uint8_t *frame) { return frame[1] | (frame[2] << 8); });
}

// Asks an opened handle for the serial string and firmware version of `record`.
void ask_card(usb_dev_handle *handle, const struct usb_device *dev, card_record &record)
{
    // Index 0 in a USB descriptor means the device has no such string, so no request is made.
    if (dev->descriptor.iSerialNumber != 0) {
        char serial[256];
        if (usb_get_string_simple(handle, dev->descriptor.iSerialNumber, serial, sizeof serial) > 0)
            record.serial = serial;
    }
    const connection::reply version = ask_version(handle);
    // Without an answer the record keeps what it held: -1 after a scan, or the version from an
    // earlier identify().
    if (version.ok()) record.firmware_version = version.value;
}

}  // namespace

std::string card_record::name() const
{
    char text[32];
    // The width of three is a minimum: bus 1, address 4 gives "001.004", while a larger number is
    // printed whole.
    std::snprintf(text, sizeof text, "%03u.%03u", bus, address);
    return text;
}

std::string card_record::identity() const
{
    std::string text = "card " + std::to_string(index) + ": " + name();
    if (!serial.empty()) text += ", serial " + serial;
    if (firmware_version < 0) return text + ", firmware unknown (no reply)";
    char version[16];
    std::snprintf(version, sizeof version, "0x%04X", static_cast<unsigned>(firmware_version));
    return text + ", firmware " + version;
}

std::vector<card_record> scan(bool ask_cards)
{
    // Held through the opens and requests below, not just the rescan, because they use libusb's
    // device records. A card slow to answer therefore delays other scan() and open() calls.
    std::lock_guard<std::mutex> lock(bus_list_mutex());
    std::vector<card_record> records;
    for (found_card &card : rescan_locked()) {
        if (ask_cards) {
            // A card that cannot be opened is still listed, with an empty serial and firmware
            // version -1.
            if (usb_dev_handle *handle = usb_open(card.device)) {
                ask_card(handle, card.device, card.record);
                usb_close(handle);
            }
        }
        records.push_back(card.record);
    }
    return records;
}

bool parse_card_selector(const std::string &text, card_selector &selector)
{
    const char *begin = text.c_str();
    const char *end = begin + text.size();
    const char *dot = std::strchr(begin, '.');
    selector = card_selector{};
    if (dot == nullptr) return parse_number(begin, end, selector.index);
    selector.by_place = true;
    // For "1.4" the dot splits the text into bus 1 and address 4. "1." and ".4" fail on an empty
    // half, and "1.2.3" fails because the second dot is not a digit.
    return parse_number(begin, dot, selector.bus) && parse_number(dot + 1, end, selector.address);
}

connection &connection::operator=(connection &&other) noexcept
{
    // Without this test, self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        card_ = other.card_;
        // Ownership moves with the handle: left in place, it would be closed a second time by the
        // other object's destructor. Its card record is copied and stays there.
        other.handle_ = nullptr;
    }
    return *this;
}

open_result connection::open(const card_selector &which, connection &out)
{
    // Closing comes first so that reopening the same card does not run into this connection's own
    // claim on the interface. It also means a failed open loses the earlier connection.
    out.close();
    open_result result;
    std::lock_guard<std::mutex> lock(bus_list_mutex());
    const std::vector<found_card> cards = rescan_locked();
    result.cards = static_cast<unsigned>(cards.size());
    if (cards.empty()) return result;  // no_cards

    const found_card *chosen = nullptr;
    if (!which.by_place) {
        if (which.index < cards.size()) chosen = &cards[which.index];
    } else {
        for (const found_card &card : cards)
            if (card.record.bus == which.bus && card.record.address == which.address) chosen = &card;
    }
    if (chosen == nullptr) {
        result.status = open_status::no_such_card;
        return result;
    }
    // Stored before the opening steps, so that a failure in them still tells the caller which card
    // was meant.
    result.card = chosen->record;
    usb_dev_handle *handle = usb_open(chosen->device);
    if (handle == nullptr) {
        result.status = open_status::cannot_open;
        return result;
    }
    // libusb 0.1 wants the configuration set before an interface is claimed. Until the claim
    // succeeds there is nothing to release, so both failure paths call usb_close directly.
    if ((result.error = usb_set_configuration(handle, KORVANE_CONFIGURATION)) != 0) {
        result.status = open_status::cannot_configure;
        usb_close(handle);
        return result;
    }
    if ((result.error = usb_claim_interface(handle, KORVANE_INTERFACE)) != 0) {
        result.status = open_status::cannot_claim;
        usb_close(handle);
        return result;
    }
    // `out` receives the handle only after both steps succeeded, so an open connection always
    // starts configured and claimed.
    out.handle_ = handle;
    out.card_ = chosen->record;
    result.status = open_status::ok;
    return result;
}

open_result connection::open(unsigned index, connection &out)
{
    card_selector which;
    which.index = index;
    return open(which, out);
}

open_result connection::open(const std::string &name, connection &out)
{
    card_selector which;
    if (parse_card_selector(name, which)) return open(which, out);
    // Keeps the rule of the other overloads: after any failure `out` is closed, even if it was
    // open before.
    out.close();
    open_result result;
    result.status = open_status::bad_name;
    return result;
}

// On a closed connection this returns the stored record unchanged. The reference points into the
// connection, so a later identify() or open() changes what it shows.
const card_record &connection::identify()
{
    if (handle_ != nullptr) ask_card(handle_, usb_device(handle_), card_);
    return card_;
}

int connection::close()
{
    if (handle_ == nullptr) return 0;
    const int result = release_and_close(handle_);
    // Cleared whatever usb_close returned, so a second close() or the destructor does nothing.
    // card() keeps describing the last card.
    handle_ = nullptr;
    return result;
}

connection::reply connection::version() { return ask_version(handle_); }

// Byte 1 of a 2-byte answer.
connection::reply connection::mode()
{
    return ask<2>(handle_, KORVANE_REQUEST_GET_MODE, [](const uint8_t *frame) { return int{frame[1]}; });
}

transfer connection::set_mode(uint16_t value, uint16_t index)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    return control_out(handle_, KORVANE_REQUEST_SET_MODE, value, index, nullptr, 0);
}

transfer connection::write_channel2(const uint8_t *message, size_t length)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    // The length has to fit the single byte in front of the message. A longer message is refused
    // whole, with nothing sent, rather than cut.
    if (length > KORVANE_MESSAGE_SIZE) return {0, -EMSGSIZE};
    uint8_t frame[KORVANE_FRAME_SIZE];
    frame[0] = static_cast<uint8_t>(length);
    // A 3-byte message becomes a 4-byte frame starting with 3. With length 0 `message` may be
    // null, which memcpy must not be given.
    if (length != 0) std::memcpy(frame + 1, message, length);
    return bulk_write_frame(handle_, frame, static_cast<int>(length + 1));
}

transfer connection::read_channel2(uint8_t *buffer, size_t length)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    // Read into a frame of the largest size, so that a USB layer reporting more than asked can
    // never make the count point past what the caller's buffer holds.
    uint8_t frame[KORVANE_FRAME_SIZE];
    if (length > sizeof frame) length = sizeof frame;
    transfer result = bulk_read_reply(handle_, frame, static_cast<int>(length));
    // If 4 bytes were asked for and 6 reported, the count becomes 4. The cast is sound because
    // transfer_of() never yields a negative count.
    if (static_cast<size_t>(result.bytes) > length) result.bytes = static_cast<int>(length);
    // A failed read has a count of 0, so the caller's buffer stays untouched.
    if (result.bytes != 0) std::memcpy(buffer, frame, static_cast<size_t>(result.bytes));
    return result;
}

}  // namespace korvane::core
