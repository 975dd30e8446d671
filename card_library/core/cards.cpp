// SPDX-License-Identifier: MIT
// Cards with their identity, and the connection to one of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "korvane_core.h"

namespace korvane::core {

namespace {

// Serialises rescans of libusb's bus list among the core's callers; usb_init runs under it once.
std::mutex& bus_list_mutex()
{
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
struct FoundCard {
    struct usb_device* device;
    CardRecord record;
};

// The cards in (bus, address) order, whatever order libusb lists them in (on Linux that of the
// usbfs folders' entries, which a replug shuffles).
std::vector<FoundCard> rescan_locked()
{
    init_usb_once();
    struct usb_device* table[kMaxScannedCards];
    const unsigned count = find_cards(table, kMaxScannedCards);
    std::vector<FoundCard> cards;
    for (unsigned i = 0; i < count; ++i) {
        FoundCard card{table[i], {}};
        card.record.bus = number_in_name(table[i]->bus->dirname);
        card.record.address = number_in_name(table[i]->filename);
        cards.push_back(card);
    }
    std::stable_sort(cards.begin(), cards.end(), [](const FoundCard& a, const FoundCard& b) {
        return a.record.bus != b.record.bus ? a.record.bus < b.record.bus : a.record.address < b.record.address;
    });
    for (unsigned i = 0; i < cards.size(); ++i) cards[i].record.index = i;
    return cards;
}

bool parse_number(const char* begin, const char* end, unsigned& value)
{
    if (begin == end || end - begin > 6) return false;
    value = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return true;
}

// A vendor request for a `kSize`-byte answer, its value read by `value_of` when every byte arrived.
template <size_t kSize, typename ValueOf>
Connection::Reply ask(usb_dev_handle* handle, uint8_t request, ValueOf value_of, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    if (handle == nullptr) return {{0, kNotOpen}, -1};
    uint8_t frame[kSize] = {};
    Connection::Reply answer;
    answer.result = control_in(handle, request, 0, 0, frame, kSize, timeout_ms);
    if (answer.result.complete(kSize)) answer.value = value_of(frame);
    return answer;
}

// Bytes 1 + 256 * 2 of a 3-byte answer.
Connection::Reply ask_version(usb_dev_handle* handle, int timeout_ms = KORVANE_TIMEOUT_MS)
{
    return ask<3>(
        handle, KORVANE_REQUEST_VERSION, [](const uint8_t* frame) { return frame[1] | (frame[2] << 8); }, timeout_ms);
}

// Asks an opened handle for the serial string of `record`.
void ask_serial(usb_dev_handle* handle, const struct usb_device* dev, CardRecord& record)
{
    if (dev->descriptor.iSerialNumber != 0) {
        char serial[256];
        if (usb_get_string_simple(handle, dev->descriptor.iSerialNumber, serial, sizeof serial) > 0)
            record.serial = serial;
    }
}

// Asks an opened handle for the serial string and firmware version of `record`.
void ask_card(usb_dev_handle* handle, const struct usb_device* dev, CardRecord& record)
{
    ask_serial(handle, dev, record);
    const Connection::Reply version = ask_version(handle);
    if (version.ok()) record.firmware_version = version.value;
}

// Opens each card briefly to ask what `ask` asks (a card that cannot be opened is left unasked).
template <typename Ask>
void ask_each(std::vector<FoundCard>& cards, Ask ask)
{
    for (FoundCard& card : cards) {
        if (usb_dev_handle* handle = usb_open(card.device)) {
            ask(handle, card.device, card.record);
            usb_close(handle);
        }
    }
}

bool printable_without_blanks(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string named(const CardSelector& which)
{
    switch (which.by) {
    case CardSelector::Kind::Index:
        return "at index " + std::to_string(which.index);
    case CardSelector::Kind::Place: {
        CardRecord place;
        place.bus = which.bus;
        place.address = which.address;
        return "at " + place.name();
    }
    default:
        return "with serial " + which.serial;
    }
}

}  // namespace

std::string CardRecord::name() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%03u.%03u", bus, address);
    return text;
}

std::string CardRecord::identity() const
{
    std::string text = "card " + std::to_string(index) + ": " + name();
    if (!serial.empty()) text += ", serial " + serial;
    if (firmware_version < 0) return text + ", firmware unknown (no reply)";
    char version[16];
    std::snprintf(version, sizeof version, "0x%04X", static_cast<unsigned>(firmware_version));
    return text + ", firmware " + version;
}

std::vector<CardRecord> scan(bool ask_cards)
{
    std::lock_guard<std::mutex> lock(bus_list_mutex());
    std::vector<FoundCard> cards = rescan_locked();
    if (ask_cards) ask_each(cards, ask_card);
    std::vector<CardRecord> records;
    for (const FoundCard& card : cards) records.push_back(card.record);
    return records;
}

bool parse_card_selector(const std::string& text, CardSelector& selector)
{
    selector = CardSelector{};
    if (text.empty() || !printable_without_blanks(text)) return false;
    const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // An index has no leading zero ("010" would read as octal to some), and nothing starting with a
    // '-' is a name (it reads as a negative index or an option).
    if (digits) return (text.size() == 1 || text[0] != '0') && parse_number(begin, end, selector.index);
    if (text[0] == '-') return false;
    const char* dot = std::strchr(begin, '.');
    if (dot != nullptr && dot != begin && std::all_of(begin, dot, [](char c) { return c >= '0' && c <= '9'; })) {
        // Digits and a dot: a place, or nothing (a serial does not start so).
        selector.by = CardSelector::Kind::Place;
        return parse_number(begin, dot, selector.bus) && parse_number(dot + 1, end, selector.address);
    }
    selector.by = CardSelector::Kind::Serial;
    selector.serial = text;
    return true;
}

std::vector<size_t> cards_named(const CardSelector& which, const std::vector<CardRecord>& cards)
{
    std::vector<size_t> matches;
    for (size_t k = 0; k < cards.size(); ++k) {
        const CardRecord& card = cards[k];
        const bool match = which.by == CardSelector::Kind::Index ? card.index == which.index
                           : which.by == CardSelector::Kind::Place
                               ? card.bus == which.bus && card.address == which.address
                               : card.serial == which.serial;
        if (match) matches.push_back(k);
    }
    return matches;
}

std::string open_failure_text(const OpenResult& result, const CardSelector& which)
{
    const std::vector<CardRecord>& found = result.found;
    switch (result.status) {
    case OpenStatus::NoCards:
        return "no Korvane card is attached";
    case OpenStatus::NoSuchCard: {
        std::string there;
        if (which.by == CardSelector::Kind::Index) {
            there = "index 0 to " + std::to_string(found.size() - 1);
        } else {
            for (const CardRecord& card : found) {
                if (!there.empty()) there += ", ";
                if (which.by == CardSelector::Kind::Place)
                    there += card.name();
                else
                    there += (card.serial.empty() ? std::string("no serial") : card.serial) + " at " + card.name();
            }
        }
        return "no card " + named(which) + ": " + plural(found.size(), "card", "cards") + " attached (" + there + ")";
    }
    case OpenStatus::Ambiguous: {
        std::string places;
        for (const CardRecord& card : result.matches) places += (places.empty() ? "" : ", ") + card.name();
        return "serial " + which.serial + " is shared by " + plural(result.matches.size(), "card", "cards") + " (" +
               places + "): name one by BUS.ADDRESS";
    }
    default:
        return "";
    }
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        card_ = other.card_;
        other.handle_ = nullptr;
    }
    return *this;
}

OpenResult Connection::open(const CardSelector& which, Connection& out)
{
    out.close();
    OpenResult result;
    std::lock_guard<std::mutex> lock(bus_list_mutex());
    std::vector<FoundCard> cards = rescan_locked();
    result.cards = static_cast<unsigned>(cards.size());
    if (cards.empty()) return result;  // NoCards
    if (which.by == CardSelector::Kind::Serial) ask_each(cards, ask_serial);
    for (const FoundCard& card : cards) result.found.push_back(card.record);

    const std::vector<size_t> matches = cards_named(which, result.found);
    if (matches.size() != 1) {
        result.status = matches.empty() ? OpenStatus::NoSuchCard : OpenStatus::Ambiguous;
        for (size_t k : matches) result.matches.push_back(result.found[k]);
        return result;
    }
    const FoundCard* chosen = &cards[matches[0]];
    result.card = chosen->record;
    usb_dev_handle* handle = usb_open(chosen->device);
    if (handle == nullptr) {
        result.status = OpenStatus::CannotOpen;
        result.usb_message = usb_strerror();
        return result;
    }
    if ((result.error = usb_set_configuration(handle, KORVANE_CONFIGURATION)) != 0) {
        result.status = OpenStatus::CannotConfigure;
        result.usb_message = usb_strerror();
        usb_close(handle);
        return result;
    }
    if ((result.error = usb_claim_interface(handle, KORVANE_INTERFACE)) != 0) {
        result.status = OpenStatus::CannotClaim;
        result.usb_message = usb_strerror();
        usb_close(handle);
        return result;
    }
    out.handle_ = handle;
    out.card_ = chosen->record;
    result.status = OpenStatus::Ok;
    return result;
}

OpenResult Connection::open(unsigned index, Connection& out)
{
    CardSelector which;
    which.index = index;
    return open(which, out);
}

OpenResult Connection::open(const std::string& name, Connection& out)
{
    CardSelector which;
    if (parse_card_selector(name, which)) return open(which, out);
    out.close();
    OpenResult result;
    result.status = OpenStatus::BadName;
    return result;
}

const CardRecord& Connection::identify()
{
    if (handle_ != nullptr) ask_card(handle_, usb_device(handle_), card_);
    return card_;
}

int Connection::close()
{
    if (handle_ == nullptr) return 0;
    const int result = release_and_close(handle_);
    handle_ = nullptr;
    return result;
}

bool Connection::left_bus(int grace_ms)
{
    if (handle_ == nullptr) return false;
    using Steady = std::chrono::steady_clock;
    constexpr auto kRescanPeriod = std::chrono::milliseconds(25);
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(grace_ms);
    const auto on_bus = [this] {
        std::lock_guard<std::mutex> lock(bus_list_mutex());
        const std::vector<FoundCard> cards = rescan_locked();
        return std::any_of(cards.begin(), cards.end(), [this](const FoundCard& card) {
            return card.record.bus == card_.bus && card.record.address == card_.address;
        });
    };
    while (on_bus()) {
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(kRescanPeriod);
    }
    return true;
}

Connection::Reply Connection::version(int timeout_ms) { return ask_version(handle_, timeout_ms); }

// Byte 1 of a 2-byte answer.
Connection::Reply Connection::mode(int timeout_ms)
{
    return ask<2>(
        handle_, KORVANE_REQUEST_GET_MODE, [](const uint8_t* frame) { return int{frame[1]}; }, timeout_ms);
}

Transfer Connection::set_mode(uint16_t value, uint16_t index, int timeout_ms)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    return control_out(handle_, KORVANE_REQUEST_SET_MODE, value, index, nullptr, 0, timeout_ms);
}

Transfer Connection::endpoint_failure(uint8_t endpoint)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    // The standard GET_STATUS of an endpoint: request type 0x82 (in, standard, endpoint), request 0.
    // Spelled out: libusb-win32's usb.h names no recipient constants.
    constexpr int kEndpointStatusType = 0x82, kGetStatus = 0x00;
    char status[2];
    const int asked = usb_control_msg(
        handle_, kEndpointStatusType, kGetStatus, 0, endpoint, status, sizeof status, KORVANE_TIMEOUT_MS);
    return {0, asked < 0 && asked != -EPIPE ? asked : -EPIPE};
}

Transfer Connection::clear_halt(uint8_t endpoint)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    return transfer_of(usb_clear_halt(handle_, endpoint));
}

Transfer Connection::reset()
{
    if (handle_ == nullptr) return {0, kNotOpen};
    return transfer_of(usb_reset(handle_));
}

Transfer Connection::write_channel2(const uint8_t* message, size_t length, int timeout_ms)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    if (length > KORVANE_MESSAGE_SIZE) return {0, -EMSGSIZE};
    uint8_t frame[KORVANE_FRAME_SIZE];
    frame[0] = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(frame + 1, message, length);
    return bulk_write_frame(handle_, frame, static_cast<int>(length + 1), timeout_ms);
}

Transfer Connection::read_channel2(uint8_t* buffer, size_t length, int timeout_ms)
{
    if (handle_ == nullptr) return {0, kNotOpen};
    // Read into a frame of the largest size, so that a USB layer reporting more than asked can
    // never make the count point past what the caller's buffer holds.
    uint8_t frame[KORVANE_FRAME_SIZE];
    if (length > sizeof frame) length = sizeof frame;
    Transfer result = bulk_read_reply(handle_, frame, static_cast<int>(length), timeout_ms);
    if (static_cast<size_t>(result.bytes) > length) result.bytes = static_cast<int>(length);
    if (result.bytes != 0) std::memcpy(buffer, frame, static_cast<size_t>(result.bytes));
    return result;
}

}  // namespace korvane::core
