// SPDX-License-Identifier: MIT
// One emulated usbfs device node: the ioctls libusb 0.1 sends to
// /dev/bus/usb/BBB/DDD, answered from a simulated card (or, for a device
// that is not a card, from nothing). umockdev calls the handler on its
// testbed worker thread; the control channel calls the fault and unplug
// entries from its own thread, so the state is behind one mutex.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "card_model.h"
#include "bulk_bus.h"
#include "standard_requests.h"
#include "transfer_faults.h"
#include "usb_identity.h"

namespace korvane::usbfs_host {

// The memory the URBs in flight hold, every device of the bus together:
// usbfs's own limit (the kernel's usbfs_memory_mb, 16 MiB by default). A
// URB past it is refused with ENOMEM before any of its buffer is fetched.
class UrbMemory {
public:
    static constexpr uint64_t kLimit = uint64_t{16} << 20;
    bool charge(uint64_t bytes)
    {
        if (used_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kLimit) return true;
        used_.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    void release(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> used_{0};
};

class UsbfsDevice : public std::enable_shared_from_this<UsbfsDevice> {
public:
    // `card` null: a device that is not a Korvane card; it answers the
    // standard requests and refuses vendor requests and bulk traffic.
    // `bus`, when given, is the bus whose capacity paced transfers share;
    // `memory`, the bus's account of the URBs' memory.
    UsbfsDevice(unsigned devnum, simulated_card::UsbDescriptorSet descriptors,
        std::unique_ptr<simulated_card::CardModel> card, BulkBus* bus = nullptr, UrbMemory* memory = nullptr);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // The umockdev handler to attach to the device node.
    UMockdevIoctlBase* handler() const { return handler_; }
    unsigned devnum() const { return devnum_; }

    // As after a disconnect: every URB in flight completes with -ESHUTDOWN
    // (a REAPURB that waits gets one at once), reaps hand out what has
    // completed and then fail with ENODEV, and every other ioctl fails with
    // ENODEV. Call it on a device held by a shared_ptr.
    void unplug();
    // Whether a client still has the device's node open.
    bool has_open_handles() const;
    // While on, SETCONFIGURATION fails with EBUSY (another driver holds an
    // interface). It also fails with EBUSY, as in the kernel, while a handle
    // holds interface 0.
    void refuse_configuration(bool on);
    // Arms a fault for the next `count` URBs on `endpoint`: Short moves only
    // the fault's length, then completes; Stall completes at once with
    // -EPIPE and no bytes (libusb 0.1 reports 0 bytes); Timeout never
    // completes, only DISCARDURB (or an unplug) finishes it; Corrupt moves
    // every byte, the last one moved with its bits inverted. Returns false
    // for an endpoint the device does not have. Endpoint 0 is the control
    // pipe: the fault hits the next control transfer, by USBDEVFS_CONTROL or
    // by URB alike (a timeout waits out the synchronous request's own
    // timeout).
    bool arm_fault(uint8_t endpoint, simulated_card::TransferFault fault, int count = 1);
    // Bytes the card has streamed on 0x83 (0 for a device that is no card).
    uint64_t stream_position() const;
    // The device's sysfs folder (in the testbed's tree), whose
    // bConfigurationValue follows the configuration as the kernel's does.
    void set_sysfs_folder(std::string folder);
    // A hub's ports (1 .. count), each empty until a device is connected:
    // the hub answers its class requests (hub descriptor, hub and port
    // status) from them.
    void set_hub_ports(unsigned count);
    void set_port_connected(unsigned port, bool connected, simulated_card::UsbSpeed speed);

private:
    // A reference to client memory that umockdev fetched.
    class Fetched {
    public:
        Fetched() = default;
        explicit Fetched(UMockdevIoctlData* data)
            : data_(data ? static_cast<UMockdevIoctlData*>(g_object_ref(data)) : nullptr)
        {}
        Fetched(Fetched&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
        Fetched& operator=(Fetched&& other) noexcept
        {
            std::swap(data_, other.data_);
            return *this;
        }
        ~Fetched()
        {
            if (data_) g_object_unref(data_);
        }
        UMockdevIoctlData* get() const { return data_; }

    private:
        UMockdevIoctlData* data_ = nullptr;
    };
    struct Urb {
        unsigned long client_address;  // the URB as the client knows it
        bool complete;
        int status;
        int actual_length;
        // An incomplete URB that the paced bus is still moving completes at
        // ready_at; one without (a timeout fault) waits for a discard.
        bool paced = false;
        std::chrono::steady_clock::time_point ready_at{};
        // The URB as the submit fetched it: the reap hands this block back
        // with its status, which saves fetching it again.
        Fetched fetched{};
        bool control = false;  // on the control pipe
        uint64_t charged = 0;  // of the bus's URB memory, given back at the reap
    };
    struct Client {
        std::vector<Urb> urbs;                        // submitted, not yet reaped, in order
        UMockdevIoctlClient* waiting_reap = nullptr;  // a blocking REAPURB with nothing to reap, held
    };
    struct Reply {
        long result;
        int error;
        bool deferred = false;
    };

    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void on_client_finalized(gpointer self, GObject* client);
    // A request that waits for another handle's claim of interface 0 to end.
    enum class Deferred { ClaimInterface, SetConfiguration };
    struct PendingRequest;
    static gboolean retry_when_released(gpointer pending);
    void defer_until_released(UMockdevIoctlClient* client, Deferred kind, unsigned configuration);
    Reply set_configuration(unsigned configuration);

    Reply dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg,
        std::chrono::steady_clock::time_point asked_at);
    // One control transfer, whichever ioctl carries it: an ioctl error
    // (usbfs's own checks), or the device's answer (bytes or -EPIPE), or
    // no answer at all (a timeout fault).
    struct ControlOutcome {
        int ioctl_error = 0;
        int result = 0;
        bool hangs = false;
    };
    ControlOutcome control_transfer(
        UMockdevIoctlClient* client, const simulated_card::SetupPacket& setup, uint8_t* data);
    // usbfs's check of a request to an interface or an endpoint: the
    // interface must exist and is claimed for the handle on the way.
    int check_recipient(UMockdevIoctlClient* client, const simulated_card::SetupPacket& setup);
    int claim_for(UMockdevIoctlClient* client);
    Reply control(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    Reply endpoint_request(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    Reply interface_request(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    Reply driver_request(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    Reply reset_device();
    // A hub's class request: bytes moved or -EPIPE.
    int hub_control(const simulated_card::SetupPacket& setup, uint8_t* data) const;
    void publish_configuration() const;
    bool configured() const { return usb_state_.configuration != 0; }
    void release_memory(const Client& client);
    Reply submit_control(UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg);
    // A synchronous control transfer that has no answer: it fails with
    // ETIMEDOUT after its timeout (never, for 0), or at an unplug.
    struct PendingControl;
    static gboolean control_timed_out(gpointer pending);
    void finish_pending_controls(int error);
    Reply submit(UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg,
        std::chrono::steady_clock::time_point asked_at);
    Reply reap(UMockdevIoctlClient* umockdev_client, Client& client, UMockdevIoctlData* arg, bool wait);
    Reply discard(Client& client, UMockdevIoctlData* arg);
    // Hands the reaps that wait a completed URB; on umockdev's worker thread.
    static gboolean complete_waiting_reaps(gpointer device);
    void answer_waiting_reaps();
    // Paced URBs complete on a timer on the worker thread, so the thread
    // that serves every device never sleeps for one card's pace.
    void schedule_completion(std::chrono::steady_clock::time_point ready_at);
    static gboolean on_pacing_timer(gint fd, GIOCondition, gpointer device);
    void complete_paced_urbs();
    static bool complete_if_due(Urb& urb, std::chrono::steady_clock::time_point now);
    static void finish(Urb& urb, int status);
    bool has_endpoint(uint8_t endpoint) const;
    bool is_interrupt_endpoint(uint8_t endpoint) const;
    static bool is_control_pipe(uint8_t endpoint) { return (endpoint & 0x7F) == 0; }
    // usbfs refuses a synchronous control transfer with more data than a page.
    static constexpr uint16_t kMostControlData = 4096;

    const unsigned devnum_;
    const simulated_card::UsbDescriptorSet descriptors_;
    const std::unique_ptr<simulated_card::CardModel> card_;
    UMockdevIoctlBase* handler_;
    BulkBus* const bus_;
    UrbMemory* const memory_;
    std::string sysfs_folder_;
    std::vector<uint16_t> port_status_;                      // a hub's: wPortStatus of ports 1 .. n
    int pacing_timer_ = -1;                                  // a timerfd, armed at the next paced URB's ready_at
    GSource* pacing_source_ = nullptr;                       // watches it on the worker
    std::chrono::steady_clock::time_point paced_free_at_{};  // the last paced URB's ready_at

    mutable std::mutex mutex_;
    GMainContext* worker_ = nullptr;  // umockdev's worker, which runs the handler
    bool unplugged_ = false;
    bool refuse_configuration_ = false;
    simulated_card::UsbDeviceState usb_state_;  // configuration and halted endpoints
    std::vector<PendingControl*> pending_controls_;
    UMockdevIoctlClient* interface_owner_ = nullptr;
    // Open handles (watched by weak references: umockdev drops a client when
    // its handle closes) and their URBs.
    std::vector<UMockdevIoctlClient*> connected_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    simulated_card::TransferFaults faults_;
};

}  // namespace korvane::usbfs_host
