// SPDX-License-Identifier: MIT
// The virtual libusb 0.1: the usb.h entry points over a virtual bus of
// simulated devices, plus the vusb_* control functions.
#include "vusb_control.h"

#include <usb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "CardModel.h"
#include "standard_requests.h"
#include "usb_identity.h"

// The opaque handle of usb.h. Handles stay allocated until vusb_reset so that
// a caller using one after usb_close gets -ENODEV rather than a crash.
struct usb_dev_handle {
    // Drawn from State::next_serial, which starts at 1, so 0 in Device::claimed_by can mean that
    // no handle holds the interface.
    int serial;
    // Index into State::devices.
    int device;
    int arrival;          // the device's arrival the handle was opened on
    // The record given to usb_open. It lives in an Arrival, which is kept until vusb_reset, so it
    // can be read after the device has gone.
    struct usb_device *record;
    bool open;
};

// Points into the first Bus of State once usb_find_busses has run; null before that and after
// vusb_reset.
struct usb_bus *usb_busses = nullptr;

namespace {

constexpr uint16_t kKorvaneVendor = 0x0426;
constexpr uint16_t kKorvaneProduct = 0x1000;
constexpr int kMostEndpoints = 30;  // of one interface: every number but 0, each way
// Size of Device::faults, which is indexed by the vusb_fault value itself. It rests on
// VUSB_FAULT_CLOSE being the highest value.
constexpr int kFaultCount = VUSB_FAULT_CLOSE + 1;
constexpr int kFaultSlots = 32;  // endpoint number x direction; slot 0 is the control pipe
// Call records in one block of the log. The log grows by whole blocks, so a record keeps its
// address as more are added.
constexpr size_t kLogChunk = 4096;

// Maps an endpoint address to its index in Device::transfer_faults: 0x02 gives 2, 0x81 gives 1 |
// 16 = 17, and the highest, 0x8F, gives 31. Number 0 gives slot 0 in both directions, as control
// transfers use one pipe both ways.
int fault_slot(int endpoint)
{
    const int number = endpoint & 0x0F;
    return number == 0 ? 0 : number | ((endpoint & 0x80) ? 16 : 0);
}

// The fault armed on one pipe. vusb_set_transfer_fault_after writes it and take_transfer_fault
// uses it up; a count of 0, the default, means nothing is armed.
struct TransferFault {
    vusb_transfer_fault kind = VUSB_TRANSFER_OK;
    int after = 0;  // transfers to let through before the fault starts
    int count = 0;  // transfers left, -1 for ever
    int length = 0;  // bytes a short transfer moves, or an overcounted one reports
};

// One arrival of a device: the usb_device record libusb callers see and the
// descriptor tree it points into. The record comes first so a usb_device
// pointer from the bus list converts back to its arrival.
struct Arrival {
    // The pointers in the record and its tree lead to the other members of the same Arrival, so an
    // Arrival must not be copied or moved once fill_arrival has run.
    struct usb_device record;
    struct usb_config_descriptor config;
    struct usb_interface interface;
    struct usb_interface_descriptor altsetting;
    struct usb_endpoint_descriptor endpoints[kMostEndpoints];
    int device;
    // Compared with Device::arrival: when they differ, the device has been plugged in again since
    // and this record is out of date.
    int number;   // which arrival of the device this is
    bool listed;  // in the bus list of the latest usb_find_devices
    // Set for plugged devices at the start of usb_find_devices and cleared again before it
    // returns, so it is false between calls.
    bool present; // scratch for usb_find_devices
};
// Standard layout with the record at offset 0 is what makes the cast in arrival_of valid.
static_assert(std::is_standard_layout_v<Arrival> && offsetof(Arrival, record) == 0);

// Only for records taken from a bus list. A pointer from a caller is looked up in State::arrivals
// instead, as usb_open does.
Arrival *arrival_of(struct usb_device *record) { return reinterpret_cast<Arrival *>(record); }

// A simulated device. It keeps its id, card and armed faults through unplug and replug; what
// belongs to a single stay on the bus is renewed by new_arrival.
struct Device {
    // Position in State::devices. Devices leave that vector only in vusb_reset, so the id stays
    // valid until then.
    int id = 0;
    int bus = 0;
    // What the device says about itself, and what its standard requests
    // change (the configuration, halted endpoints).
    std::unique_ptr<const simcard::UsbDescriptorSet> descriptors;
    simcard::UsbDeviceState usb_state;
    bool plugged = true;
    // Number of the latest arrival. A handle opened on an earlier one is refused by alive.
    int arrival = 0;
    // The latest arrival, owned by State::arrivals. It stays set after an unplug, so `plugged`
    // must be read along with it.
    Arrival *current = nullptr;
    std::unique_ptr<simcard::CardModel> card;  // null: the device refuses transfers
    bool faults[kFaultCount] = {};
    TransferFault transfer_faults[kFaultSlots];
    // 0 when nobody holds it. It is set by usb_claim_interface and by bulk and interrupt
    // transfers, and cleared on release, close, unplug and a new arrival.
    int claimed_by = 0;  // serial of the handle holding interface 0
};

struct Bus {
    struct usb_bus record;
    bool listed = false;
    // Gives the order of the bus's device list. A device plugged in again moves to the end; an
    // unplugged one keeps its place here but is left out of the list.
    std::vector<int> order;  // device ids in arrival order
    // Counts replugs as well as new devices, and feeds the device number in new_arrival.
    int arrivals = 0;        // device numbers handed out
};

// All state of the virtual bus. The mutex guards everything but `logging`, which is atomic so that
// a successful transfer can check it without the lock. The mutex is not recursive: a function that
// takes it must not be called with it held.
struct State {
    std::mutex mutex;
    // These vectors hold pointers so that the objects stay put as the vectors grow; callers,
    // Device::current and usb_device::bus keep plain pointers to them.
    std::vector<std::unique_ptr<Bus>> busses;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Arrival>> arrivals;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;
    int next_serial = 1;

    // Also set by the first usb_init that reads the environment, which keeps that to once.
    bool touched = false;  // a vusb_* call was made: the environment is not read
    // Whether a timeout is really waited out. Each card has its own copy, set when it is added and
    // again by vusb_set_pacing.
    bool pacing = false;
    simcard::SignalKind signal = simcard::SignalKind::Sine;
    bool version_present = true;
    int driver_major = 1;
    struct usb_version version = {};
    int debug = 0;
    // The buffer usb_strerror hands out. A successful call leaves it alone, so it holds the last
    // failure.
    char error[256] = "No error";

    std::atomic<bool> logging{true};
    std::vector<std::unique_ptr<vusb_call[]>> log_chunks;
    // Records in use over all blocks. Record i is slot i % kLogChunk of block i / kLogChunk:
    // record 5000 is slot 904 of block 1.
    size_t log_count = 0;

    // One block is there from the start, and vusb_reset keeps it.
    State() { log_chunks.emplace_back(new vusb_call[kLogChunk]); }
};

// Never destroyed: libKorvane's unload hook may still call in at exit.
State &state()
{
    static State *instance = new State;
    return *instance;
}

using Lock = std::lock_guard<std::mutex>;

// Appends a zeroed record; the lock is held. Null when logging is off.
vusb_call *log_call(State &s, const char *function, int device = -1, const usb_dev_handle *handle = nullptr)
{
    // The order of this read does not matter: the records themselves are guarded by the mutex.
    if (!s.logging.load(std::memory_order_relaxed)) return nullptr;
    // Adds a block only when those at hand are full. After vusb_log_clear the count is 0 and the
    // old blocks are filled again first.
    if (s.log_count == s.log_chunks.size() * kLogChunk) s.log_chunks.emplace_back(new vusb_call[kLogChunk]);
    vusb_call *call = &s.log_chunks[s.log_count / kLogChunk][s.log_count % kLogChunk];
    ++s.log_count;
    *call = vusb_call{};
    std::snprintf(call->function, sizeof call->function, "%s", function);
    // A handle takes precedence over `device`. With neither, the record carries device -1 and
    // handle 0.
    call->device = handle ? handle->device : device;
    call->handle = handle ? handle->serial : 0;
    return call;
}

// Keeps the start of what an out transfer was given, up to the size of the record's data field.
// data_length says how much was kept, while the record's length or size field holds the full
// request.
void copy_sent(vusb_call *call, const void *bytes, int size)
{
    if (!bytes || size <= 0) return;
    call->data_length = std::min<int>(size, sizeof call->data);
    std::memcpy(call->data, bytes, call->data_length);
}

// libusb 0.1 keeps the last error as text for usb_strerror; the lock is held.
void set_error(State &s, const char *function, int result)
{
    // `result` is a negative errno value, so it is negated for strerror.
    std::snprintf(s.error, sizeof s.error, "%s: %s", function, std::strerror(-result));
    if (s.debug > 0) std::fprintf(stderr, "USB error: %s\n", s.error);
}

// True while the handle is open and its device is still on the arrival it was opened on. A handle
// from arrival 1 stays dead after a replug, because the device is then on arrival 2.
bool alive(const State &s, const usb_dev_handle *handle)
{
    const Device &device = *s.devices[handle->device];
    return handle->open && device.plugged && handle->arrival == device.arrival;
}

// Checks common to every call on a handle; 0 when the call may go ahead.
int check_handle(const State &s, const usb_dev_handle *handle)
{
    // Must come first, as alive reads through the handle. Closed, unplugged and replugged all give
    // the same -ENODEV.
    if (!handle) return -EINVAL;
    return alive(s, handle) ? 0 : -ENODEV;
}

// Applies a pending transfer fault: an error to return, or 0 with `length`
// cut short or with `reported` set to the count to return in place of the
// transfer's own (-1: its own).
int take_transfer_fault(TransferFault &fault, int &length, int &reported)
{
    // The lock must be held, since the fault is counted down here. With `after` 2 and `count` 1,
    // two transfers pass, the third is hit and the fourth passes again.
    reported = -1;
    if (fault.count == 0) return 0;
    if (fault.after > 0) {
        --fault.after;
        return 0;
    }
    // A count of -1 is left as it is, so that fault goes on until it is replaced or cleared.
    if (fault.count > 0) --fault.count;
    switch (fault.kind) {
    case VUSB_TRANSFER_ERROR: return -EIO;
    case VUSB_TRANSFER_TIMEOUT: return -ETIMEDOUT;
    // The smaller of the two wins: a fault of 8 bytes cuts a 64-byte request to 8 but leaves a
    // 4-byte one whole.
    case VUSB_TRANSFER_SHORT: length = std::min(length, fault.length); return 0;
    // The transfer itself still runs at its full length; only the count returned to the caller is
    // replaced.
    case VUSB_TRANSFER_OVERCOUNT: reported = fault.length; return 0;
    case VUSB_TRANSFER_OK: return 0;
    }
    return 0;
}

// An error goes through unchanged even when an overcount is armed, so -EPIPE stays -EPIPE.
// `reported` may be 0, which is why -1 is the mark for none.
inline int reported_count(int result, int reported) { return result >= 0 && reported >= 0 ? reported : result; }

// Call it without the lock, or every other call on the bus would wait too. A timeout of 0 or less
// does not sleep.
void wait_out_timeout(bool pacing, int result, int timeout)
{
    if (result == -ETIMEDOUT && pacing && timeout > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
}

// ---- descriptors ----------------------------------------------------------

// Any device that is not a card looks like one to the bus, under its own
// ids and names, and refuses every transfer.
simcard::UsbIdentity stranger_identity(uint16_t vendor, uint16_t product)
{
    simcard::UsbIdentity id = simcard::korvane_card_identity(0);
    id.vendor = vendor;
    id.product = product;
    id.manufacturer = "Virtual USB";
    id.product_name = "Virtual device";
    // The other strings are replaced, but a stranger has no serial of its own and must not show
    // the card's.
    id.serial.clear();
    return id;
}

// ---- bus ----------------------------------------------------------------------

uint16_t word_at(const uint8_t *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The usb_device record and its descriptor tree, read from the device's
// descriptor bytes as libusb 0.1 reads them from usbfs.
void fill_arrival(Arrival &a, const simcard::UsbDescriptorSet &descriptors, Bus &bus, int devnum)
{
    // The record gets pointers to `a` and to `bus`, so both must already be at their final
    // address. new_arrival puts the Arrival in State::arrivals first for that reason.
    struct usb_device &r = a.record;
    std::snprintf(r.filename, sizeof r.filename, "%03d", devnum);
    r.bus = &bus.record;
    r.devnum = static_cast<uint8_t>(devnum);
    const uint8_t *d = descriptors.device_descriptor();
    usb_device_descriptor &device = r.descriptor;
    device.bLength = d[0];
    device.bDescriptorType = d[1];
    device.bcdUSB = word_at(d + 2);
    device.bDeviceClass = d[4];
    device.bDeviceSubClass = d[5];
    device.bDeviceProtocol = d[6];
    device.bMaxPacketSize0 = d[7];
    device.idVendor = word_at(d + 8);
    device.idProduct = word_at(d + 10);
    device.bcdDevice = word_at(d + 12);
    device.iManufacturer = d[14];
    device.iProduct = d[15];
    device.iSerialNumber = d[16];
    device.bNumConfigurations = d[17];

    const uint8_t *c = descriptors.configuration();
    // libusb callers may index `config` as an array; here it has one entry.
    r.config = &a.config;
    a.config.bLength = c[0];
    a.config.bDescriptorType = c[1];
    a.config.wTotalLength = word_at(c + 2);
    a.config.bNumInterfaces = c[4];
    a.config.bConfigurationValue = c[5];
    a.config.iConfiguration = c[6];
    a.config.bmAttributes = c[7];
    a.config.MaxPower = c[8];
    a.config.interface = &a.interface;

    // The card has one interface with one alternate setting.
    const simcard::UsbInterface &interface = descriptors.interfaces().front();
    a.interface.altsetting = &a.altsetting;
    a.interface.num_altsetting = 1;
    a.altsetting.bLength = USB_DT_INTERFACE_SIZE;
    a.altsetting.bDescriptorType = USB_DT_INTERFACE;
    a.altsetting.bInterfaceNumber = interface.number;
    a.altsetting.bAlternateSetting = interface.alternate;
    a.altsetting.bInterfaceClass = interface.interface_class;
    a.altsetting.bInterfaceSubClass = interface.interface_subclass;
    a.altsetting.bInterfaceProtocol = interface.interface_protocol;
    a.altsetting.endpoint = a.endpoints;
    // The array in Arrival is of fixed size, so endpoints beyond it are left out and bNumEndpoints
    // gives the number really filled in.
    const size_t count = std::min<size_t>(interface.endpoints.size(), kMostEndpoints);
    a.altsetting.bNumEndpoints = static_cast<uint8_t>(count);
    for (size_t k = 0; k < count; ++k) {
        const simcard::UsbEndpoint &e = interface.endpoints[k];
        a.endpoints[k].bLength = USB_DT_ENDPOINT_SIZE;
        a.endpoints[k].bDescriptorType = USB_DT_ENDPOINT;
        a.endpoints[k].bEndpointAddress = e.address;
        a.endpoints[k].bmAttributes = e.attributes;
        a.endpoints[k].wMaxPacketSize = e.max_packet;
        a.endpoints[k].bInterval = e.interval;
    }
}

// A device (re)appears on its bus with the next device number; the lock is held.
void new_arrival(State &s, Device &device)
{
    // Runs for a new device and for a replug. The older Arrival is left alone, since callers may
    // still hold its record; it drops out of the bus list at the next usb_find_devices.
    Bus &bus = *s.busses[device.bus];
    // USB device numbers run from 1 to 127: the 127th arrival gets 126 % 127 + 1 = 127, and the
    // next starts again at 1.
    const int devnum = bus.arrivals++ % 127 + 1;
    s.arrivals.push_back(std::make_unique<Arrival>());
    Arrival &a = *s.arrivals.back();
    fill_arrival(a, *device.descriptors, bus, devnum);
    a.device = device.id;
    // Raising the device's number is what cuts off handles opened on earlier arrivals.
    a.number = ++device.arrival;
    device.current = &a;
    device.claimed_by = 0;
    device.usb_state = simcard::UsbDeviceState{};  // configured afresh, nothing halted
    // Takes out the old place first, so that a replugged device is in the order once, at the end.
    bus.order.erase(std::remove(bus.order.begin(), bus.order.end(), device.id), bus.order.end());
    bus.order.push_back(device.id);
}

// Returns the index in State::busses, counted from 0, while the directory name and location count
// from 1: bus 0 is \"001\".
int add_bus(State &s)
{
    const int number = static_cast<int>(s.busses.size());
    s.busses.push_back(std::make_unique<Bus>());
    Bus &bus = *s.busses.back();
    bus.record = {};
    std::snprintf(bus.record.dirname, sizeof bus.record.dirname, "%03d", number + 1);
    bus.record.location = static_cast<uint32_t>(number + 1);
    return number;
}

int add_device(State &s, int bus, uint16_t vendor, uint16_t product)
{
    // Leaves the state as it was when there is no such bus.
    if (bus < 0 || bus >= static_cast<int>(s.busses.size())) return -1;
    const int id = static_cast<int>(s.devices.size());
    s.devices.push_back(std::make_unique<Device>());
    Device &device = *s.devices.back();
    device.id = id;
    device.bus = bus;
    if (vendor == kKorvaneVendor && product == kKorvaneProduct) {
        // Cards are numbered in the order they came, as the usbfs host's are.
        const unsigned number = static_cast<unsigned>(
            1 + std::count_if(s.devices.begin(), s.devices.end(), [](const auto &d) { return d->card != nullptr; }));
        // The identity is made before the card, because the count above takes in devices that have
        // a card: made the other way round, the first card would be number 2. Strangers have no
        // card and do not use up a number.
        device.descriptors = std::make_unique<simcard::UsbDescriptorSet>(simcard::korvane_card_identity(number));
        device.card = std::make_unique<simcard::CardModel>(static_cast<uint32_t>(id + 1));
        // The card takes on the settings in force now; later changes reach it through
        // vusb_set_pacing and vusb_set_signal.
        device.card->set_pacing(s.pacing);
        device.card->set_signal(s.signal);
    } else {
        device.descriptors = std::make_unique<simcard::UsbDescriptorSet>(stranger_identity(vendor, product));
    }
    // Comes last, as fill_arrival reads the descriptors set above.
    new_arrival(s, device);
    return id;
}

// A demo setting from the environment: the integer it holds when written
// plainly (decimal digits, no sign, space or leading zero) and from `lowest`
// to `highest`. Anything else is said on standard error and gives `fallback`,
// so a mistyped value ("false", " 0") is not taken silently for the default.
// An unset variable gives `fallback` quietly.
int integer_setting(const char *name, int lowest, int highest, int fallback)
{
    const char *text = std::getenv(name);
    if (!text) return fallback;
    // A lone \"0\" is fine, \"01\" is not.
    const bool leading_zero = text[0] == '0' && text[1] != '\0';
    long value = 0;
    const char *digit = text;
    // Stops once the value passes `highest`, so a long run of digits cannot overflow. With a
    // highest of 127, \"1280\" stops at 128 with a digit left over and is turned down.
    for (; *digit >= '0' && *digit <= '9' && value <= highest; ++digit) value = value * 10 + (*digit - '0');
    // `digit != text` turns down an empty value, and the test for the end of the text turns down
    // anything after the digits.
    if (digit != text && *digit == '\0' && !leading_zero && value >= lowest && value <= highest)
        return static_cast<int>(value);
    std::fprintf(stderr, "virtual USB: %s=\"%s\" is not a whole number from %d to %d; using %d\n", name, text,
                 lowest, highest, fallback);
    return fallback;
}

// Sets up the demo bus: one bus, even with no cards, and paced unless told otherwise. The lock is
// held.
void apply_environment(State &s)
{
    const int cards = integer_setting("KORVANE_SIM_CARDS", 0, 127, 1);
    // Must be set before the cards are added, because add_device copies it into each card.
    s.pacing = integer_setting("KORVANE_SIM_PACING", 0, 1, 1) == 1;
    const char *log = std::getenv("KORVANE_SIM_LOG");
    // State starts with logging on, but here it is turned off unless the variable is exactly
    // \"1\".
    s.logging = log && std::strcmp(log, "1") == 0;
    const int bus = add_bus(s);
    for (int k = 0; k < cards; ++k) add_device(s, bus, kKorvaneVendor, kKorvaneProduct);
}

// Looks up an id from outside. Null for one out of range, which the vusb_* callers turn into doing
// nothing or returning -1.
Device *device_at(State &s, int id)
{
    if (id < 0 || id >= static_cast<int>(s.devices.size())) return nullptr;
    return s.devices[id].get();
}

// ---- transfers ----------------------------------------------------------------

int control_transfer(State &s, usb_dev_handle *handle, int requesttype, int request, int value, int index,
                     char *bytes, int size, int timeout)
{
    // Copied under the lock for use after it is released.
    bool pacing;
    int length = size;
    int reported = -1;
    int result;
    {
        Lock lock(s.mutex);
        // Calls refused here or on the next line return at once: they use up no fault and wait out
        // no timeout.
        if ((result = check_handle(s, handle))) return result;
        // The length field of a setup packet has 16 bits, hence the limit of 0xFFFF.
        if (size < 0 || size > 0xFFFF || (size > 0 && !bytes)) return -EINVAL;
        Device &device = *s.devices[handle->device];
        pacing = s.pacing;
        // The fault comes before the device. An error or timeout keeps the request from reaching
        // it, and a short fault lowers the length in the setup packet.
        result = take_transfer_fault(device.transfer_faults[0], length, reported);
        if (result == 0) {
            const simcard::SetupPacket setup{static_cast<uint8_t>(requesttype), static_cast<uint8_t>(request),
                                             static_cast<uint16_t>(value), static_cast<uint16_t>(index),
                                             static_cast<uint16_t>(length)};
            // Runs under the lock, as it may change the device's configuration and halts.
            result = simcard::device_control(*device.descriptors, device.usb_state, device.card.get(), setup,
                                             reinterpret_cast<uint8_t *>(bytes));
        }
    }
    // Outside the block, so the lock is already released while this sleeps.
    wait_out_timeout(pacing, result, timeout);
    return reported_count(result, reported);
}

int bulk_transfer(State &s, usb_dev_handle *handle, int endpoint, bool in, char *bytes, int size, int timeout)
{
    simcard::CardModel *card;
    bool pacing;
    int length = size;
    int reported = -1;
    int result;
    {
        Lock lock(s.mutex);
        if ((result = check_handle(s, handle))) return result;
        if (size < 0 || (size > 0 && !bytes)) return -EINVAL;
        Device &device = *s.devices[handle->device];
        // Checked before the claim, so a transfer to an endpoint that is not there does not take
        // the interface.
        if (!device.descriptors->has_endpoint(static_cast<uint8_t>(endpoint))) return -ENOENT;
        if (device.claimed_by && device.claimed_by != handle->serial) return -EBUSY;
        // The claim stays after the transfer, even one that fails below, until it is released, the
        // handle is closed or the device leaves.
        device.claimed_by = handle->serial;  // usbfs claims the interface for a transfer
        pacing = s.pacing;
        // Taken before the halt is looked at, so a transfer to a halted endpoint still uses up an
        // armed fault, and the fault's error is the one returned.
        result = take_transfer_fault(device.transfer_faults[fault_slot(endpoint)], length, reported);
        // A halted endpoint stalls every transfer until its halt is cleared.
        if (!result && device.usb_state.halted(static_cast<uint8_t>(endpoint))) result = -EPIPE;
        // Null after an error, which skips the card below and keeps that error as the result.
        card = result ? nullptr : device.card.get();
        // Only a device without a card gets here with no error, and it answers as if stalled.
        if (!result && !card) result = -EPIPE;
    }
    if (card) {
        const auto ep = static_cast<uint8_t>(endpoint);
        result = in ? card->bulk_in(ep, reinterpret_cast<uint8_t *>(bytes), static_cast<size_t>(length))
                    : card->bulk_out(ep, reinterpret_cast<const uint8_t *>(bytes), static_cast<size_t>(length));
    }
    wait_out_timeout(pacing, result, timeout);
    return reported_count(result, reported);
}

int logged_bulk(const char *function, usb_dev_handle *handle, int ep, bool in, char *bytes, int size, int timeout)
{
    State &s = state();
    // The function called decides the direction, whatever the top bit of `ep` says: a read of 0x01
    // goes to 0x81, a write to 0x82 goes to 0x02.
    const int endpoint = in ? ((ep & 0xFF) | USB_ENDPOINT_IN) : (ep & 0xFF & ~USB_ENDPOINT_IN);
    const int result = bulk_transfer(s, handle, endpoint, in, bytes, size, timeout);
    // Lets a successful transfer go without a second lock while logging is off. A failure goes on,
    // since its text must be kept either way.
    if (result >= 0 && !s.logging.load(std::memory_order_relaxed)) return result;
    Lock lock(s.mutex);
    if (result < 0) set_error(s, function, result);
    if (vusb_call *call = log_call(s, function, -1, handle)) {
        // The record has the endpoint as the caller gave it, not the address worked out above.
        call->endpoint = ep;
        call->length = size;
        call->timeout = timeout;
        call->result = result;
        if (!in) copy_sent(call, bytes, size);
    }
    return result;
}

// usb_get_string / usb_get_descriptor*: control transfers logged under
// their own name.
int logged_descriptor_request(const char *function, usb_dev_handle *handle, int requesttype, int value,
                              int index, void *buf, int size)
{
    State &s = state();
    // Must run before the lock below is taken, as control_transfer takes the same mutex. The 1000
    // ms timeout is fixed, since these calls have no timeout argument.
    const int result = control_transfer(s, handle, requesttype, USB_REQ_GET_DESCRIPTOR, value, index,
                                        static_cast<char *>(buf), size, 1000);
    Lock lock(s.mutex);
    if (result < 0) set_error(s, function, result);
    if (vusb_call *call = log_call(s, function, -1, handle)) {
        call->requesttype = requesttype;
        call->request = USB_REQ_GET_DESCRIPTOR;
        call->value = value;
        call->index = index;
        call->size = size;
        call->timeout = 1000;
        call->result = result;
    }
    return result;
}

// Last step of the calls that hold the lock throughout. `call` may be null when logging is off; an
// error is still kept for usb_strerror.
int finish(State &s, vusb_call *call, const char *function, int result)
{
    if (call) call->result = result;
    if (result < 0) set_error(s, function, result);
    return result;
}

}  // namespace

// ---- usb.h ------------------------------------------------------------------------

void usb_init(void)
{
    State &s = state();
    Lock lock(s.mutex);
    // Any earlier vusb_* call, vusb_reset included, has set `touched`, so a test's own bus is not
    // mixed with the demo one. A second usb_init is only logged.
    if (!s.touched && s.busses.empty()) {
        s.touched = true;  // read the environment once
        apply_environment(s);
    }
    log_call(s, "usb_init");
}

void usb_set_debug(int level)
{
    State &s = state();
    Lock lock(s.mutex);
    s.debug = level;
    if (vusb_call *call = log_call(s, "usb_set_debug")) call->value = level;
}

int usb_find_busses(void)
{
    State &s = state();
    Lock lock(s.mutex);
    // Counts busses listed for the first time, so a second call with nothing added returns 0.
    int changes = 0;
    usb_bus *previous = nullptr;
    for (auto &bus : s.busses) {
        if (!bus->listed) {
            bus->listed = true;
            ++changes;
        }
        // The links are rebuilt from scratch on each call, in the order the busses were added.
        bus->record.prev = previous;
        bus->record.next = nullptr;
        if (previous) previous->next = &bus->record;
        previous = &bus->record;
    }
    usb_busses = s.busses.empty() ? nullptr : &s.busses.front()->record;
    return finish(s, log_call(s, "usb_find_busses"), "usb_find_busses", changes);
}

// Brings the device lists up to date: marks the arrivals now present, unlinks listed ones that are
// not marked, then rebuilds each list in arrival order. Returns the number of arrivals and
// departures; a device unplugged and replugged since the last call counts as 2.
int usb_find_devices(void)
{
    State &s = state();
    Lock lock(s.mutex);
    int changes = 0;
    for (auto &bus : s.busses) {
        // Devices stay out of sight until usb_find_busses has listed their bus.
        if (!bus->listed) continue;
        for (int id : bus->order) {
            const Device &device = *s.devices[id];
            // After a replug only the new arrival is marked, so the old record counts as departed.
            if (device.plugged) device.current->present = true;
        }
        for (struct usb_device *record = bus->record.devices; record;) {
            Arrival *a = arrival_of(record);
            // Steps on before the unlinking below clears the link.
            record = record->next;
            if (!a->present) {  // departed: unlink it, keep it allocated
                a->listed = false;
                a->record.next = a->record.prev = nullptr;
                ++changes;
            }
        }
        struct usb_device *previous = nullptr;
        bus->record.devices = nullptr;
        for (int id : bus->order) {
            const Device &device = *s.devices[id];
            if (!device.plugged) continue;
            Arrival *a = device.current;
            // Clears the mark for the next call; left set, it would hide a later departure.
            a->present = false;
            if (!a->listed) {
                a->listed = true;
                ++changes;
            }
            a->record.prev = previous;
            a->record.next = nullptr;
            if (previous)
                previous->next = &a->record;
            else
                bus->record.devices = &a->record;
            previous = &a->record;
        }
    }
    return finish(s, log_call(s, "usb_find_devices"), "usb_find_devices", changes);
}

struct usb_bus *usb_get_busses(void)
{
    State &s = state();
    Lock lock(s.mutex);
    // The record holds only whether there was a list, as 0 or 1.
    if (vusb_call *call = log_call(s, "usb_get_busses")) call->result = usb_busses != nullptr;
    return usb_busses;
}

usb_dev_handle *usb_open(struct usb_device *dev)
{
    State &s = state();
    Lock lock(s.mutex);
    // Compares addresses and does not read through `dev`, so a null or unknown pointer ends in
    // -ENODEV.
    Arrival *a = nullptr;
    for (auto &candidate : s.arrivals)
        if (&candidate->record == dev) a = candidate.get();
    Device *device = a ? s.devices[a->device].get() : nullptr;
    usb_dev_handle *handle = nullptr;
    int error = -ENODEV;
    // The record must be of the device's latest arrival: one kept from before a replug is refused
    // although the device is plugged in.
    if (device && device->plugged && device->arrival == a->number) {
        if (device->faults[VUSB_FAULT_OPEN_NO_HANDLE]) {
            error = -EACCES;
        } else {
            // A new handle object for each open, so several handles can be open on one device;
            // claimed_by settles which of them has the interface.
            s.handles.push_back(std::make_unique<usb_dev_handle>());
            handle = s.handles.back().get();
            *handle = {s.next_serial++, device->id, device->arrival, dev, true};
        }
    }
    if (!handle) set_error(s, "usb_open", error);
    if (vusb_call *call = log_call(s, "usb_open", device ? device->id : -1, handle)) call->result = handle != nullptr;
    return handle;
}

// Does not use check_handle, so a handle whose device has gone can still be closed without an
// error.
int usb_close(usb_dev_handle *dev)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = 0;
    if (!dev) {
        result = -EINVAL;
    } else if (!dev->open) {
        result = -EBADF;
    } else {
        Device &device = *s.devices[dev->device];
        dev->open = false;
        // Only this handle's own claim is dropped; another handle on the same device keeps its
        // own.
        if (device.claimed_by == dev->serial) device.claimed_by = 0;
        // The fault changes only the answer: the handle is closed by then, and a second close
        // gives -EBADF.
        if (device.faults[VUSB_FAULT_CLOSE]) result = -EIO;
    }
    return finish(s, log_call(s, "usb_close", -1, dev), "usb_close", result);
}

struct usb_device *usb_device(usb_dev_handle *dev)
{
    State &s = state();
    Lock lock(s.mutex);
    if (vusb_call *call = log_call(s, "usb_device", -1, dev)) call->result = dev != nullptr;
    // Works on a closed handle too, since handle and record both stay allocated.
    return dev ? dev->record : nullptr;
}

// As usbfs does it: the device's own SET_CONFIGURATION.
static int set_configuration(Device &device, int configuration)
{
    const simcard::SetupPacket set{simcard::kRecipientDevice, simcard::kSetConfiguration,
                                   static_cast<uint16_t>(configuration), 0, 0};
    // No data buffer, as the setup packet asks for 0 bytes.
    return simcard::device_control(*device.descriptors, device.usb_state, device.card.get(), set, nullptr);
}

int usb_set_configuration(usb_dev_handle *dev, int configuration)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    if (!result) {
        Device &device = *s.devices[dev->device];
        // The armed fault comes first. After it, only the device's one configuration value and 0,
        // which is USB's unconfigured state, are passed on to the device.
        if (device.faults[VUSB_FAULT_SET_CONFIG])
            result = -EBUSY;
        else if (configuration != device.descriptors->configuration_value() && configuration != 0)
            result = -EINVAL;
        else
            result = set_configuration(device, configuration);
    }
    vusb_call *call = log_call(s, "usb_set_configuration", -1, dev);
    if (call) call->configuration = configuration;
    return finish(s, call, "usb_set_configuration", result);
}

int usb_claim_interface(usb_dev_handle *dev, int interface)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    if (!result) {
        Device &device = *s.devices[dev->device];
        // Claiming again with the handle that already holds the interface succeeds; another handle
        // gets -EBUSY.
        if (device.faults[VUSB_FAULT_CLAIM])
            result = -EBUSY;
        else if (interface != 0)
            result = -ENOENT;
        else if (device.claimed_by && device.claimed_by != dev->serial)
            result = -EBUSY;
        else
            device.claimed_by = dev->serial;
    }
    vusb_call *call = log_call(s, "usb_claim_interface", -1, dev);
    if (call) call->interface = interface;
    return finish(s, call, "usb_claim_interface", result);
}

int usb_release_interface(usb_dev_handle *dev, int interface)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    if (!result) {
        Device &device = *s.devices[dev->device];
        // The armed fault gives the same answer as an interface that is not there, and the claim
        // stays in place.
        if (device.faults[VUSB_FAULT_RELEASE] || interface != 0)
            result = -ENOENT;
        else if (device.claimed_by != dev->serial)
            result = -EINVAL;  // not claimed by this handle, as usbfs answers
        else
            device.claimed_by = 0;
    }
    vusb_call *call = log_call(s, "usb_release_interface", -1, dev);
    if (call) call->interface = interface;
    return finish(s, call, "usb_release_interface", result);
}

int usb_set_altinterface(usb_dev_handle *dev, int alternate)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    // libusb 0.1 needs a claimed interface; ours has one alternate setting.
    if (!result && (s.devices[dev->device]->claimed_by != dev->serial || alternate != 0)) result = -EINVAL;
    vusb_call *call = log_call(s, "usb_set_altinterface", -1, dev);
    if (call) call->value = alternate;
    return finish(s, call, "usb_set_altinterface", result);
}

// usbfs checks that the endpoint is there; clearing a halt is then the
// device's CLEAR_FEATURE(ENDPOINT_HALT), a reset of the endpoint only the
// host's business.
static int endpoint_call(const char *function, usb_dev_handle *dev, unsigned int ep, bool clear_halt)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    if (!result) {
        Device &device = *s.devices[dev->device];
        // The range is tested before the cast, which would otherwise turn 0x181 into the valid
        // address 0x81.
        if (ep > 0xFF || !device.descriptors->has_endpoint(static_cast<uint8_t>(ep))) {
            result = -ENOENT;
        } else if (clear_halt) {
            const simcard::SetupPacket clear{simcard::kRecipientEndpoint, simcard::kClearFeature,
                                             simcard::kEndpointHalt, static_cast<uint16_t>(ep), 0};
            result = simcard::device_control(*device.descriptors, device.usb_state, device.card.get(), clear,
                                             nullptr);
        }
    }
    vusb_call *call = log_call(s, function, -1, dev);
    if (call) call->endpoint = static_cast<int>(ep);
    return finish(s, call, function, result);
}

int usb_resetep(usb_dev_handle *dev, unsigned int ep) { return endpoint_call("usb_resetep", dev, ep, false); }

int usb_clear_halt(usb_dev_handle *dev, unsigned int ep) { return endpoint_call("usb_clear_halt", dev, ep, true); }

int usb_reset(usb_dev_handle *dev)
{
    State &s = state();
    Lock lock(s.mutex);
    // Only the handle is checked. No new arrival is made, so the handle, its claim and any halts
    // stay as they were.
    return finish(s, log_call(s, "usb_reset", -1, dev), "usb_reset", check_handle(s, dev));
}

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index, char *bytes,
                    int size, int timeout)
{
    // The same course as logged_bulk: the transfer first without the lock, then the error text and
    // the record under it.
    State &s = state();
    const int result = control_transfer(s, dev, requesttype, request, value, index, bytes, size, timeout);
    if (result >= 0 && !s.logging.load(std::memory_order_relaxed)) return result;
    Lock lock(s.mutex);
    if (result < 0) set_error(s, "usb_control_msg", result);
    if (vusb_call *call = log_call(s, "usb_control_msg", -1, dev)) {
        call->requesttype = requesttype;
        call->request = request;
        call->value = value;
        call->index = index;
        call->size = size;
        call->timeout = timeout;
        call->result = result;
        // The top bit of the request type marks an in transfer, whose buffer holds nothing that
        // was sent.
        if (!(requesttype & USB_ENDPOINT_IN)) copy_sent(call, bytes, size);
    }
    return result;
}

int usb_bulk_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout)
{
    return logged_bulk("usb_bulk_write", dev, ep, false, const_cast<char *>(bytes), size, timeout);
}

int usb_bulk_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout)
{
    return logged_bulk("usb_bulk_read", dev, ep, true, bytes, size, timeout);
}

int usb_interrupt_write(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout)
{
    // Interrupt transfers take the same path as bulk ones; only the name in the log and the error
    // text differs.
    return logged_bulk("usb_interrupt_write", dev, ep, false, const_cast<char *>(bytes), size, timeout);
}

int usb_interrupt_read(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout)
{
    return logged_bulk("usb_interrupt_read", dev, ep, true, bytes, size, timeout);
}

int usb_get_descriptor(usb_dev_handle *udev, unsigned char type, unsigned char index, void *buf, int size)
{
    // The descriptor type goes in the high byte of the value and the index in the low one: type 2,
    // index 0 gives 0x0200.
    return logged_descriptor_request("usb_get_descriptor", udev, USB_ENDPOINT_IN, (type << 8) | index, 0, buf,
                                     size);
}

int usb_get_descriptor_by_endpoint(usb_dev_handle *udev, int ep, unsigned char type, unsigned char index,
                                   void *buf, int size)
{
    // The endpoint address with the in bit set serves as the request type: 0x02 becomes 0x82.
    return logged_descriptor_request("usb_get_descriptor_by_endpoint", udev, (ep | USB_ENDPOINT_IN) & 0xFF,
                                     (type << 8) | index, 0, buf, size);
}

int usb_get_string(usb_dev_handle *dev, int index, int langid, char *buf, size_t buflen)
{
    // Cut to the most control_transfer accepts: a buffer of 100000 bytes asks for 65535 instead of
    // failing with -EINVAL.
    const int size = static_cast<int>(std::min<size_t>(buflen, 0xFFFF));
    return logged_descriptor_request("usb_get_string", dev, USB_ENDPOINT_IN, (USB_DT_STRING << 8) | (index & 0xFF),
                                     langid, buf, size);
}

// As libusb 0.1: look up the first language, fetch the string in it and
// turn UTF-16 into ASCII, '?' for anything outside it.
int usb_get_string_simple(usb_dev_handle *dev, int index, char *buf, size_t buflen)
{
    State &s = state();
    char descriptor[255];
    // String index 0 holds the list of languages. This and the fetch below are two control
    // transfers, each counted by an armed fault: with `after` 1 the fault hits the second. The log
    // gets one record for both.
    int result = control_transfer(s, dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_STRING << 8, 0,
                                  descriptor, sizeof descriptor, 1000);
    // Two header bytes and one 16-bit language are the least that can be used.
    if (result >= 0 && result < 4) result = -EIO;
    if (result >= 0) {
        // The cast to unsigned matters where char is signed, or a byte from 0x80 up would set the
        // high bits. The bytes 09 04 give 0x0409.
        const int langid = static_cast<uint8_t>(descriptor[2]) | (static_cast<uint8_t>(descriptor[3]) << 8);
        result = control_transfer(s, dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR,
                                  (USB_DT_STRING << 8) | (index & 0xFF), langid, descriptor, sizeof descriptor, 1000);
    }
    if (result >= 0 && (result < 2 || descriptor[1] != USB_DT_STRING)) result = -EIO;
    // The first byte is the descriptor's own length; when it is more than was received, the string
    // is incomplete.
    if (result >= 0 && static_cast<uint8_t>(descriptor[0]) > result) result = -EFBIG;
    if (result >= 0) {
        size_t out = 0;
        const int end = static_cast<uint8_t>(descriptor[0]);
        // `out + 1` keeps room for the terminator. A string descriptor of 8 bytes yields (8 - 2) /
        // 2 = 3 characters; with a buffer of 3, two are copied. Only the high byte picks '?';
        // otherwise the low byte is copied as it is.
        for (int in = 2; in < end && out + 1 < buflen; in += 2)
            buf[out++] = descriptor[in + 1] ? '?' : descriptor[in];
        // A buffer of size 0 is not written to, and the result is then 0.
        if (buflen > 0) buf[out] = '\0';
        result = static_cast<int>(out);
    }
    // Taken only now, because control_transfer above locks the same mutex.
    Lock lock(s.mutex);
    vusb_call *call = log_call(s, "usb_get_string_simple", -1, dev);
    if (call) {
        call->index = index;
        // Limited to what an int can hold for the record.
        call->size = static_cast<int>(std::min<size_t>(buflen, 0x7FFFFFFF));
    }
    return finish(s, call, "usb_get_string_simple", result);
}

int usb_get_driver_np(usb_dev_handle *dev, int interface, char *name, unsigned int namelen)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    // The only driver an interface here can have is usbfs, by being claimed.
    if (!result && (interface != 0 || !s.devices[dev->device]->claimed_by)) result = -ENODATA;
    // A short buffer gets a cut, terminated name: 4 bytes hold \"usb\". A null or empty one is
    // allowed and still succeeds.
    if (!result && name && namelen > 0) std::snprintf(name, namelen, "usbfs");
    vusb_call *call = log_call(s, "usb_get_driver_np", -1, dev);
    if (call) call->interface = interface;
    return finish(s, call, "usb_get_driver_np", result);
}

int usb_detach_kernel_driver_np(usb_dev_handle *dev, int interface)
{
    State &s = state();
    Lock lock(s.mutex);
    int result = check_handle(s, dev);
    // No kernel driver is ever bound; usbfs itself cannot be detached.
    if (!result) result = (interface == 0 && s.devices[dev->device]->claimed_by) ? -EINVAL : -ENODATA;
    vusb_call *call = log_call(s, "usb_detach_kernel_driver_np", -1, dev);
    if (call) call->interface = interface;
    return finish(s, call, "usb_detach_kernel_driver_np", result);
}

// Returns the shared buffer itself, not a copy: the next failing call overwrites the text. Asking
// does not clear it.
char *usb_strerror(void)
{
    State &s = state();
    Lock lock(s.mutex);
    if (vusb_call *call = log_call(s, "usb_strerror")) call->result = 1;
    return s.error;
}

extern "C" const struct usb_version *usb_get_version(void)
{
    State &s = state();
    Lock lock(s.mutex);
    const struct usb_version *result = nullptr;
    // Null stands for a library without a version record, as set with vusb_set_version_record.
    if (s.version_present) {
        // Filled in on each call, so a changed driver setting also shows through a pointer
        // returned earlier.
        s.version.dll = {0, 1, 12, 0};
        // A negative driver_major stands for no driver, shown as -1 in all four fields.
        if (s.driver_major < 0)
            s.version.driver = {-1, -1, -1, -1};
        else
            s.version.driver = {s.driver_major, 0, 0, 0};
        result = &s.version;
    }
    if (vusb_call *call = log_call(s, "usb_get_version")) call->result = result != nullptr;
    return result;
}

// ---- vusb_control.h -----------------------------------------------------------

void vusb_reset(void)
{
    State &s = state();
    Lock lock(s.mutex);
    // Frees the objects behind every bus, device and handle pointer given out so far. None of them
    // may be used afterwards, and no transfer may still be running in a card.
    s.busses.clear();
    s.devices.clear();
    s.arrivals.clear();
    s.handles.clear();
    s.next_serial = 1;
    // From here on usb_init no longer reads the environment, so the bus stays empty until the
    // vusb_* calls fill it.
    s.touched = true;
    s.pacing = false;
    s.signal = simcard::SignalKind::Sine;
    s.version_present = true;
    s.driver_major = 1;
    s.debug = 0;
    std::snprintf(s.error, sizeof s.error, "No error");
    s.logging = true;
    // Keeps the first block for log_call to write to and frees the rest.
    s.log_chunks.resize(1);
    s.log_count = 0;
    // It pointed into a Bus that has just been freed.
    usb_busses = nullptr;
}

int vusb_add_bus(void)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    return add_bus(s);
}

int vusb_add_device(int bus, uint16_t vendor, uint16_t product)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    // Returns the new device's id, or -1 for an unknown bus. The device is plugged in at once but
    // joins the bus list at the next usb_find_devices.
    return add_device(s, bus, vendor, product);
}

void vusb_unplug(int device)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    if (Device *d = device_at(s, device)) {
        // Calls on its handles fail with -ENODEV from now on. Its record stays in the bus list
        // until the next usb_find_devices.
        d->plugged = false;
        d->claimed_by = 0;
    }
}

void vusb_replug(int device)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    // A device still plugged in is left alone: a new arrival would cut off its open handles.
    if (!d || d->plugged) return;
    d->plugged = true;
    new_arrival(s, *d);
}

void vusb_set_fault(int device, enum vusb_fault fault, int on)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    // The range is checked because the value is used as an index. The fault stays on until it is
    // set to 0, through replugs as well.
    if (d && fault >= 0 && fault < kFaultCount) d->faults[fault] = on != 0;
}

void vusb_set_transfer_fault(int device, int endpoint, enum vusb_transfer_fault fault, int count,
                             int length)
{
    // With `after` 0 the fault starts at the very next transfer.
    vusb_set_transfer_fault_after(device, endpoint, 0, fault, count, length);
}

void vusb_set_transfer_fault_after(int device, int endpoint, int after, enum vusb_transfer_fault fault,
                                   int count, int length)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    if (!d) return;
    // One slot to a pipe, so arming a fault replaces whatever was there, counts included. Endpoint
    // 0 arms the control pipe.
    TransferFault &slot = d->transfer_faults[fault_slot(endpoint)];
    if (fault == VUSB_TRANSFER_OK || count == 0) {
        slot = TransferFault{};
        return;
    }
    slot.kind = fault;
    slot.after = std::max(after, 0);
    // Any negative count means for ever and is stored as -1.
    slot.count = count < 0 ? -1 : count;
    // Must not be negative: it may become a transfer's length, and as a reported count a negative
    // value would mean none.
    slot.length = std::max(length, 0);
}

void vusb_set_version_record(int present, int driver_major)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    s.version_present = present != 0;
    s.driver_major = driver_major;
}

void vusb_set_pacing(int on)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    // Kept for cards added later and for the waits in the transfer functions; the loop below hands
    // it to the cards already there.
    s.pacing = on != 0;
    for (auto &d : s.devices)
        if (d->card) d->card->set_pacing(s.pacing);
}

void vusb_set_signal(int kind)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    // 1 picks the counter; any other value gives the sine.
    s.signal = kind == 1 ? simcard::SignalKind::Counter : simcard::SignalKind::Sine;
    for (auto &d : s.devices)
        if (d->card) d->card->set_signal(s.signal);
}

size_t vusb_log_count(void)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    return s.log_count;
}

const struct vusb_call *vusb_log_at(size_t i)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    if (i >= s.log_count) return nullptr;
    // Points at the record itself. It stays in place as the log grows, but is overwritten once the
    // log has been cleared and refilled, and its block may be freed by vusb_reset.
    return &s.log_chunks[i / kLogChunk][i % kLogChunk];
}

void vusb_log_clear(void)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    // The blocks are kept for reuse, and log_call zeroes each record before filling it.
    s.log_count = 0;
}

size_t vusb_log_count_of(const char *function)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    size_t n = 0;
    // Goes through the whole log and matches the full name, so \"usb_get_string\" does not count
    // usb_get_string_simple.
    for (size_t i = 0; i < s.log_count; ++i)
        if (std::strcmp(s.log_chunks[i / kLogChunk][i % kLogChunk].function, function) == 0) ++n;
    return n;
}

void vusb_set_firmware(int device, uint16_t version, uint8_t mode)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    // Without effect on an unknown id or a device that has no card.
    if (d && d->card) d->card->set_firmware(simcard::Firmware{version, mode});
}

void vusb_set_logging(int on)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    // Turning logging off keeps the records made so far; they can still be read and counted.
    s.logging = on != 0;
}

int vusb_last_set_mode_value(int device)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    // -1 when the id is unknown or the device has no card.
    return d && d->card ? d->card->last_set_mode_value() : -1;
}

int vusb_last_set_mode_index(int device)
{
    State &s = state();
    Lock lock(s.mutex);
    s.touched = true;
    Device *d = device_at(s, device);
    return d && d->card ? d->card->last_set_mode_index() : -1;
}
