// SPDX-License-Identifier: MIT
// What the files of the virtual libusb share: the state of the virtual bus
// (busses, devices and their records, handles, settings, the call log), its
// one lock, and the helpers every usb_* call ends with. Not installed.
#pragma once

#include <usb.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "card_model.h"
#include "standard_requests.h"
#include "transfer_faults.h"
#include "usb_identity.h"
#include "vusb_control.h"

// The opaque handle of usb.h. Handles stay allocated until vusb_reset so that
// a caller using one after usb_close gets -ENODEV rather than a crash.
struct usb_dev_handle {
    int serial;
    int device;
    int arrival;  // the device's arrival the handle was opened on
    struct usb_device* record;
    bool open;
};

// The bus list usb_find_busses links (defined in bus.cpp). Declared again
// because libusb-win32's usb.h leaves it out: its callers ask usb_get_busses.
extern struct usb_bus* usb_busses;

namespace korvane::virtual_usb {

constexpr int kMostEndpoints = 30;  // of one interface: every number but 0, each way
constexpr int kFaultCount = VUSB_FAULT_CLOSE + 1;
constexpr size_t kLogChunk = 4096;

// One arrival of a device: the usb_device record libusb callers see and the
// descriptor tree it points into. The record comes first so a usb_device
// pointer from the bus list converts back to its arrival.
struct Arrival {
    struct usb_device record;
    struct usb_config_descriptor config;
    struct usb_interface interface;
    struct usb_interface_descriptor altsetting;
    struct usb_endpoint_descriptor endpoints[kMostEndpoints];
    int device;
    int number;    // which arrival of the device this is
    bool listed;   // in the bus list of the latest usb_find_devices
    bool present;  // scratch for usb_find_devices
};
static_assert(std::is_standard_layout_v<Arrival> && offsetof(Arrival, record) == 0);

inline Arrival* arrival_of(struct usb_device* record) { return reinterpret_cast<Arrival*>(record); }

struct Device {
    int id = 0;
    int bus = 0;
    // What the device says about itself, and what its standard requests
    // change (the configuration, halted endpoints).
    std::unique_ptr<const simulated_card::UsbDescriptorSet> descriptors;
    simulated_card::UsbDeviceState usb_state;
    bool plugged = true;
    int arrival = 0;
    Arrival* current = nullptr;
    std::unique_ptr<simulated_card::CardModel> card;  // null: the device refuses transfers
    bool faults[kFaultCount] = {};
    simulated_card::TransferFaults transfer_faults;
    int claimed_by = 0;  // serial of the handle holding interface 0
};

struct Bus {
    struct usb_bus record;
    bool listed = false;
    std::vector<int> order;  // device ids in arrival order
    int arrivals = 0;        // device numbers handed out
};

struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<Bus>> busses;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Arrival>> arrivals;
    std::vector<std::unique_ptr<usb_dev_handle>> handles;
    int next_serial = 1;

    bool touched = false;  // a vusb_* call was made: the environment is not read
    bool pacing = false;
    simulated_card::SignalKind signal = simulated_card::SignalKind::Sine;
    bool version_present = true;
    int driver_major = 1;
    struct usb_version version = {};
    int debug = 0;
    char error[256] = "No error";

    std::atomic<bool> logging{true};
    std::vector<std::unique_ptr<vusb_call[]>> log_chunks;
    size_t log_count = 0;

    State() { log_chunks.emplace_back(new vusb_call[kLogChunk]); }
};

// The one state, never destroyed: libKorvane's unload hook may still call in
// at exit. Inline, as every call starts here.
inline State& state()
{
    static State* instance = new State;
    return *instance;
}

using Lock = std::lock_guard<std::mutex>;

// The lock of a vusb_* call, which also turns the environment's demo set-up
// off for good.
struct ControlLock {
    State& s = state();
    Lock lock{s.mutex};
    ControlLock() { s.touched = true; }
};

// ---- the call log and the last error (call_log.cpp); the lock is held ----

// Appends a zeroed record. Null when logging is off.
vusb_call* log_call(State& s, const char* function, int device = -1, const usb_dev_handle* handle = nullptr);
// Keeps the first bytes an out transfer sent.
void copy_sent(vusb_call* call, const void* bytes, int size);
// libusb 0.1 keeps the last error as text for usb_strerror.
void set_error(State& s, const char* function, int result);
// Logs `result` in the call's record and, for a failure, as the last error.
int finish(State& s, vusb_call* call, const char* function, int result);

// ---- the bus and its records (bus.cpp); the lock is held ----

int add_bus(State& s);
// -1 when the bus does not exist.
int add_device(State& s, int bus, uint16_t vendor, uint16_t product);
// A device (re)appears on its bus with the next device number.
void new_arrival(State& s, Device& device);
Device* device_at(State& s, int id);

// Checks common to every call on a handle; 0 when the call may go ahead.
inline int check_handle(const State& s, const usb_dev_handle* handle)
{
    if (!handle) return -EINVAL;
    const Device& device = *s.devices[handle->device];
    return handle->open && device.plugged && handle->arrival == device.arrival ? 0 : -ENODEV;
}

// ---- transfers (transfers.cpp); each takes the lock itself ----

// A control transfer as the device answers it, with the control pipe's
// fault; neither logged nor kept as the last error.
int control_transfer(State& s, usb_dev_handle* handle, int requesttype, int request, int value, int index, char* bytes,
    int size, int timeout);

// ---- the demo set-up (settings.cpp); the lock is held ----

// Builds the bus KORVANE_SIM_CARDS and KORVANE_SIM_PACING ask for.
void apply_environment(State& s);

}  // namespace korvane::virtual_usb
