// SPDX-License-Identifier: MIT
// The fake libusb 0.1: bus lists built and torn down as the input says, answers from the input,
// and a log of every call. Records that leave the bus are freed at once, so that a library
// holding on to one is caught by AddressSanitizer; handles are freed by usb_close.
// One file, a little over 500 lines: the usb_* calls and the bus lists they walk share the input,
// the log, the lists and the open handles, which nothing else may touch.
#include "fake_libusb.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Korvane.h"
#include "usb_version.h"

// Apart from usb_init and usb_get_busses, the usb_* calls log themselves, take the next bytes of
// the input as their answer and record the outcome in the log entry. The order of these reads is
// the input format, so moving, adding or dropping one changes what existing inputs mean. The find
// calls change the lists, usb_get_busses poisons the records past the last card that counts, and
// code that walks the lists after that has to call unpoison first. A device must still be on a
// list to be opened, and a handle must still be in handles() to be used; otherwise violation
// aborts the process.
struct usb_dev_handle {
    struct usb_device* device;
};

namespace korvane::fuzz::fake_usb {
namespace {

constexpr uint16_t kVendor = KORVANE_VENDOR_ID;
constexpr uint16_t kProduct = KORVANE_PRODUCT_ID;
constexpr size_t kMostBusses = 8;
constexpr size_t kMostDevicesPerBus = 24;
constexpr size_t kTableSize = KORVANE_MAX_CARDS;

FuzzInput* answers = nullptr;
int usb_init_count = 0;  // constant-initialised: the library's load hook runs before main
struct usb_bus* bus_list = nullptr;
// Lets unpoison skip the walk when no poison is set.
bool records_poisoned = false;
// Keeps counting across clear_world, so a bus name comes back only after new_bus wraps at 1000.
unsigned next_bus_number = 1;

std::vector<UsbCall>& call_log()
{
    static std::vector<UsbCall> log;  // built on first use, load hook included
    return log;
}

// What usb_open gave out and usb_close has not taken back. clear_world leaves these alone, so a
// handle can outlive the device record it points to; that pointer is stored but not followed here.
std::vector<usb_dev_handle*>& handles()
{
    static std::vector<usb_dev_handle*> open;
    return open;
}

uint8_t answer_byte() { return answers != nullptr ? answers->byte() : 0; }

// The reference points into the vector: the next log_call may move it and clear_calls destroys it.
// Each usb_* function logs once and is done with the reference when it returns.
UsbCall& log_call(UsbFn fn)
{
    call_log().emplace_back();
    call_log().back().fn = fn;
    return call_log().back();
}

bool is_card(const struct usb_device* dev)
{
    return dev->descriptor.idVendor == kVendor && dev->descriptor.idProduct == kProduct;
}

// An empty list takes the head path whatever `first` says, so the walk to the tail below always
// has a record to start from.
template <typename Record>
void link_record(Record*& head, Record* record, bool first)
{
    if (first || head == nullptr) {
        record->prev = nullptr;
        record->next = head;
        if (head != nullptr) head->prev = record;
        head = record;
        return;
    }
    Record* last = head;
    while (last->next != nullptr) last = last->next;
    last->next = record;
    record->prev = last;
    record->next = nullptr;
}

// Neither frees the record nor clears its own links. Callers save its next pointer beforehand and
// delete it afterwards.
template <typename Record>
void unlink_record(Record*& head, Record* record)
{
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else
        head = record->next;
    if (record->next != nullptr) record->next->prev = record->prev;
}

template <typename Record>
size_t length_of(const Record* head)
{
    size_t n = 0;
    for (; head != nullptr; head = head->next) ++n;
    return n;
}

// The library must not look past the tenth card: every record after it in bus order is made
// unreadable while the library walks the lists, and readable again before anything else does.
void set_poison(bool poison)
{
    size_t cards = 0;
    for (struct usb_bus* bus = bus_list; bus != nullptr;) {
        // Has to come before the links are read, as reading them from a poisoned record would
        // itself be reported.
        if (!poison) ASAN_UNPOISON_MEMORY_REGION(bus, sizeof *bus);
        // Both links are read before the bus may be poisoned, for the same reason.
        struct usb_bus* next_bus = bus->next;
        struct usb_device* dev = bus->devices;
        // Tested before this bus's own devices are counted, so the bus that holds the last counted
        // card stays readable and only later busses are closed off.
        if (poison && cards == kTableSize) ASAN_POISON_MEMORY_REGION(bus, sizeof *bus);
        while (dev != nullptr) {
            if (!poison) ASAN_UNPOISON_MEMORY_REGION(dev, sizeof *dev);
            struct usb_device* next = dev->next;
            // The card that brings the count to kTableSize takes the else branch and stays
            // readable; the next record, card or not, is the first one poisoned. Other devices
            // ahead of that card stay readable too.
            if (poison && cards == kTableSize)
                ASAN_POISON_MEMORY_REGION(dev, sizeof *dev);
            else if (is_card(dev))
                ++cards;
            dev = next;
        }
        bus = next_bus;
    }
    records_poisoned = poison;
}

void unpoison()
{
    if (records_poisoned) set_poison(false);
}

// The bus must already be out of bus_list; its devices are freed with it.
void free_bus(struct usb_bus* bus)
{
    for (struct usb_device* dev = bus->devices; dev != nullptr;) {
        struct usb_device* next = dev->next;
        delete dev;
        dev = next;
    }
    delete bus;
}

struct usb_bus* new_bus(uint32_t location)
{
    auto* bus = new struct usb_bus();
    // The remainder keeps the name at three digits: number 7 gives "007" and number 1000 gives
    // "000".
    std::snprintf(bus->dirname, sizeof bus->dirname, "%03u", next_bus_number++ % 1000);
    bus->location = location;
    return bus;
}

// The caller has already read the kind byte, and it links the record or deletes it.
struct usb_device* new_device(struct usb_bus* bus, uint8_t kind)
{
    auto* dev = new struct usb_device();
    if (answers != nullptr) answers->bytes(reinterpret_cast<uint8_t*>(&dev->descriptor), sizeof dev->descriptor);
    // The ids are overwritten after the whole descriptor has been read, so every kind takes the
    // same number of input bytes.
    switch (kind % 4) {
    case 0:
        dev->descriptor.idVendor = kVendor;
        dev->descriptor.idProduct = kProduct;
        break;
    case 1:
        dev->descriptor.idVendor = kVendor;
        // If the input happened to hold the real product id, flipping its lowest bit keeps this
        // kind from being a card. Case 2 does the same for the vendor id.
        if (dev->descriptor.idProduct == kProduct) dev->descriptor.idProduct ^= 1;
        break;
    case 2:
        dev->descriptor.idProduct = kProduct;
        if (dev->descriptor.idVendor == kVendor) dev->descriptor.idVendor ^= 1;
        break;
    default:
        break;
    }
    dev->devnum = answer_byte();
    std::snprintf(dev->filename, sizeof dev->filename, "%03u", dev->devnum);
    dev->bus = bus;
    return dev;
}

// Compares addresses and never reads through `wanted`, so a pointer to a freed record can be
// tested without touching its memory.
bool device_on_bus(const struct usb_device* wanted)
{
    for (struct usb_bus* bus = bus_list; bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (dev == wanted) return true;
    return false;
}

void require_open(const char* fn, usb_dev_handle* handle)
{
    if (std::find(handles().begin(), handles().end(), handle) == handles().end())
        violation("%s on handle %p, which is not open", fn, static_cast<void*>(handle));
}

// Every code is negative, and INT_MIN is the one whose negation overflows. A choice of 10 gives 10
// % 8 = 2, which is -EPIPE.
int error_code(uint8_t choice)
{
    static const int codes[] = {-ETIMEDOUT, -EIO, -EPIPE, -ENODEV, -EOVERFLOW, -EBUSY, -1, INT_MIN};
    return codes[choice % (sizeof codes / sizeof codes[0])];
}

// Results of the calls that report 0 or an error; `positive` lets a failure be a positive value,
// which libusb 0.1 never gives but a caller must not take for success.
int status_answer(int zero_below, bool positive)
{
    const uint8_t s = answer_byte();
    // With zero_below 5, s = 12 gives 12 % 8 = 4 and so success. s = 15 gives 7: a value from 1 to
    // 256 if `positive` is set, an error code if not. Success takes one input byte, the other
    // outcomes two.
    if (s % 8 < zero_below) return 0;
    if (positive && s % 8 == 7) return 1 + answer_byte();
    return error_code(answer_byte());
}

// A transfer's result: what was written, the full size whatever was written, more than asked,
// an error, or any count up to the size.
int result_answer(int size, int written)
{
    switch (answer_byte() % 8) {
    case 0:
    case 1:
    case 2:
        return written;
    case 3:
        return size;
    case 4:
        return size + 1 + answer_byte();
    case 5:
        return INT_MAX - answer_byte();
    case 6:
        return error_code(answer_byte());
    default:
        // The divisor is size + 1 so that the full size can come up, and so that a size of 0 does
        // not divide by zero. Both callers have raised negative sizes to 0.
        return answer_byte() % (size + 1);
    }
}

int transfer_in(UsbCall& call, char* bytes, int size)
{
    // Only the answer uses the raised size; the log entry already holds the size the caller
    // passed.
    size = std::max(size, 0);
    const uint8_t m = answer_byte();
    // For size 64, m = 0 writes 64 bytes, m = 11 writes 10, and m = 66 wraps to 65 % 65 = 0. The
    // count never exceeds the size, whatever result is reported next.
    const int written = m == 0 ? size : (m - 1) % (size + 1);
    call.result = result_answer(size, written);
    call.data.resize(static_cast<size_t>(written));
    if (answers != nullptr)
        answers->bytes(call.data.data(), call.data.size());
    else
        std::fill(call.data.begin(), call.data.end(), 0);
    // Bytes past `written` are left as they were, which lets the contract checks see what the
    // library does with a short transfer. The test keeps null pointers away from memcpy when there
    // is nothing to copy.
    if (written != 0) std::memcpy(bytes, call.data.data(), call.data.size());
    return call.result;
}

int transfer_out(UsbCall& call, const char* bytes, int size)
{
    size = std::max(size, 0);
    // Copying reads all `size` bytes of the caller's buffer, so AddressSanitizer reports a buffer
    // that is shorter than claimed. The copy also outlives that buffer.
    call.data.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
    call.result = result_answer(size, size);
    return call.result;
}

// A call on a handle, which must be open.
UsbCall& log_handle_call(UsbFn fn, usb_dev_handle* handle, int arg, const void* bytes, int size, int timeout)
{
    // Compares the pointer without following it, so a handle that usb_close has deleted is
    // reported here rather than read.
    require_open(name_of(fn), handle);
    UsbCall& call = log_call(fn);
    call.handle = handle;
    call.arg = arg;
    call.bytes = bytes;
    call.size = size;
    call.timeout = timeout;
    return call;
}

}  // namespace

const char* name_of(UsbFn fn)
{
    switch (fn) {
    case UsbFn::Init:
        return "usb_init";
    case UsbFn::GetVersion:
        return "usb_get_version";
    case UsbFn::FindBusses:
        return "usb_find_busses";
    case UsbFn::FindDevices:
        return "usb_find_devices";
    case UsbFn::GetBusses:
        return "usb_get_busses";
    case UsbFn::Open:
        return "usb_open";
    case UsbFn::SetConfiguration:
        return "usb_set_configuration";
    case UsbFn::ClaimInterface:
        return "usb_claim_interface";
    case UsbFn::ReleaseInterface:
        return "usb_release_interface";
    case UsbFn::Close:
        return "usb_close";
    case UsbFn::ControlMsg:
        return "usb_control_msg";
    case UsbFn::BulkWrite:
        return "usb_bulk_write";
    case UsbFn::BulkRead:
        return "usb_bulk_read";
    }
    // Reached only for a value outside the enumerators, as the switch covers each of them and has
    // no default.
    return "?";
}

void answer_from(FuzzInput* input) { answers = input; }
const std::vector<UsbCall>& calls() { return call_log(); }
void clear_calls() { call_log().clear(); }
int init_calls() { return usb_init_count; }
size_t open_handles() { return handles().size(); }

void clear_world()
{
    // free_bus reads the links of the records it frees, so they must be readable first.
    unpoison();
    while (bus_list != nullptr) {
        struct usb_bus* bus = bus_list;
        // The head moves on before the bus is freed, so bus_list does not point at freed memory.
        bus_list = bus->next;
        free_bus(bus);
    }
}

void one_card_world()
{
    clear_world();
    bus_list = new_bus(1);
    // With the input detached, building the card takes no bytes from it; the pointer is put back
    // below.
    FuzzInput* saved = answers;
    answers = nullptr;  // an all-zero descriptor with the card's ids
    link_record(bus_list->devices, new_device(bus_list, 0), false);
    answers = saved;
}

// Walks in the same order as set_poison. The pointers are borrowed and go stale once a find call
// or clear_world frees their records.
std::vector<struct usb_device*> cards_in_bus_order(size_t most)
{
    unpoison();
    std::vector<struct usb_device*> cards;
    for (struct usb_bus* bus = bus_list; bus != nullptr; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
            if (is_card(dev) && cards.size() < most) cards.push_back(dev);
    return cards;
}

void violation(const char* format, ...)
{
    std::fputs("card library contract broken: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace korvane::fuzz::fake_usb

using namespace korvane::fuzz::fake_usb;

extern "C" {

void usb_init(void)
{
    ++usb_init_count;
    log_call(UsbFn::Init);
}

// libusb-win32's version record, which the library asks for when the USB layer offers it.
const KorvaneUsbVersion* usb_get_version(void)
{
    // Static so that the pointer stays valid after the return. The record is refilled on each
    // call, which drops the major version the previous answer set.
    static KorvaneUsbVersion record;
    UsbCall& call = log_call(UsbFn::GetVersion);
    record = {{0, 1, 12, 2}, {0, 1, 12, 2}};
    switch (answer_byte() % 4) {
    // clang-format off
    case 0: record.driver.major = 1; break;
    case 1: return nullptr;
    case 2: record.driver.major = -1; break;
    default: record.driver.major = static_cast<int8_t>(answer_byte()); break;
        // clang-format on
    }
    // Taken from the record, not from the case, because a byte of 255 in the default case also
    // becomes -1. The null answer has returned by now and leaves the field false.
    call.driver_reported = record.driver.major != -1;
    return &record;
}

int usb_find_busses(void)
{
    unpoison();
    UsbCall& call = log_call(UsbFn::FindBusses);
    const uint8_t change = answer_byte();
    if (change == 0) return 0;
    int changes = 0;
    const uint8_t leaving = answer_byte();
    size_t i = 0;
    for (struct usb_bus* bus = bus_list; bus != nullptr; ++i) {
        struct usb_bus* next = bus->next;
        // i also counts the busses that leave, so bits refer to the list as it stood on entry:
        // leaving = 5 frees the first and third. kMostBusses is 8, so one byte reaches every bus.
        if (i < 8 && (leaving >> i & 1)) {
            unlink_record(bus_list, bus);
            free_bus(bus);
            ++changes;
        }
        bus = next;
    }
    // A change of 4 reads the leaving byte but adds nothing, as 4 % 4 = 0; a change of 7 adds up
    // to three.
    for (unsigned n = change % 4; n != 0; --n) {
        const uint32_t location = answers != nullptr ? answers->u32() : 0;
        const bool first = answer_byte() & 1;
        // Tested after the location and position are read, so a dropped bus takes as much input as
        // an added one.
        if (length_of(bus_list) == kMostBusses) continue;
        link_record(bus_list, new_bus(location), first);
        ++changes;
    }
    call.result = changes;
    return changes;
}

int usb_find_devices(void)
{
    unpoison();
    UsbCall& call = log_call(UsbFn::FindDevices);
    int changes = 0;
    for (struct usb_bus* bus = bus_list; bus != nullptr; bus = bus->next) {
        const uint8_t change = answer_byte();
        if (change == 0) continue;
        const uint16_t leaving = answers != nullptr ? answers->u16() : 0;
        size_t i = 0;
        for (struct usb_device* dev = bus->devices; dev != nullptr; ++i) {
            struct usb_device* next = dev->next;
            // Two bytes cover the first sixteen devices; later ones leave only with their bus or
            // once they have moved up the list.
            if (i < 16 && (leaving >> i & 1)) {
                unlink_record(bus->devices, dev);
                delete dev;
                ++changes;
            }
            dev = next;
        }
        for (unsigned n = change % 17; n != 0; --n) {
            const uint8_t kind = answer_byte();
            struct usb_device* dev = new_device(bus, kind);
            // The record is built before the test for room, so that its input bytes are used up
            // even when it is dropped.
            if (length_of(bus->devices) == kMostDevicesPerBus) {
                delete dev;
                continue;
            }
            // Bit 7 does not disturb kind % 4: 0x80 is a card put first, 0x83 a device with the
            // descriptor's own ids put first.
            link_record(bus->devices, dev, kind & 0x80);
            ++changes;
        }
    }
    call.result = changes;
    return changes;
}

struct usb_bus* usb_get_busses(void)
{
    log_call(UsbFn::GetBusses);
    // Stays in force after the return, while the library walks the lists, until a later call here
    // runs unpoison.
    set_poison(true);
    return bus_list;
}

usb_dev_handle* usb_open(struct usb_device* dev)
{
    unpoison();
    if (!device_on_bus(dev))
        violation("usb_open on device record %p, which is on no bus list", static_cast<void*>(dev));
    UsbCall& call = log_call(UsbFn::Open);
    call.device = dev;
    // Set before the answer is read, so the null return below is already logged as a failure.
    call.result = -1;
    if (answer_byte() % 4 == 3) return nullptr;
    call.result = 0;
    call.opened = new usb_dev_handle{dev};
    handles().push_back(call.opened);
    return call.opened;
}

int usb_set_configuration(usb_dev_handle* dev, int configuration)
{
    UsbCall& call = log_handle_call(UsbFn::SetConfiguration, dev, configuration, nullptr, 0, 0);
    return call.result = status_answer(5, true);
}

int usb_claim_interface(usb_dev_handle* dev, int interface)
{
    UsbCall& call = log_handle_call(UsbFn::ClaimInterface, dev, interface, nullptr, 0, 0);
    return call.result = status_answer(5, true);
}

int usb_release_interface(usb_dev_handle* dev, int interface)
{
    UsbCall& call = log_handle_call(UsbFn::ReleaseInterface, dev, interface, nullptr, 0, 0);
    return call.result = status_answer(5, true);
}

int usb_close(usb_dev_handle* dev)
{
    UsbCall& call = log_handle_call(UsbFn::Close, dev, 0, nullptr, 0, 0);
    // log_handle_call has just found the handle in the list, so the search cannot come back empty
    // and hand erase the end iterator.
    handles().erase(std::find(handles().begin(), handles().end(), dev));
    delete dev;
    // The handle is gone even when this reports an error, so closing it again ends in violation.
    return call.result = status_answer(6, false);
}

int usb_control_msg(
    usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size, int timeout)
{
    UsbCall& call = log_handle_call(UsbFn::ControlMsg, dev, requesttype, bytes, size, timeout);
    call.request = request;
    call.value = value;
    call.index = index;
    // Bit 7 of a USB request type is the direction: 0xC0 reads from the device, 0x40 writes to it.
    return (requesttype & 0x80) ? transfer_in(call, bytes, size) : transfer_out(call, bytes, size);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    return transfer_out(log_handle_call(UsbFn::BulkWrite, dev, ep, bytes, size, timeout), bytes, size);
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    return transfer_in(log_handle_call(UsbFn::BulkRead, dev, ep, bytes, size, timeout), bytes, size);
}

}  // extern "C"
