// SPDX-License-Identifier: MIT
// One emulated usbfs device node: the ioctls libusb 0.1 sends to
// /dev/bus/usb/BBB/DDD, answered from a simulated card (or, for a device
// that is not a card, from nothing). umockdev calls the handler on its
// testbed worker thread; the control channel calls the fault and unplug
// entries from its own thread, so the state is behind one mutex.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CardModel.h"
#include "bulk_bus.h"

namespace usbfs_host {

// What the next URB on an endpoint does instead of moving all its bytes.
enum class UrbFault {
    None,
    Short,    // moves only the armed number of bytes, then completes
    Stall,    // completes at once with -EPIPE and no bytes (libusb 0.1 reports 0 bytes)
    Timeout,  // never completes; only DISCARDURB (or an unplug) finishes it
};

class UsbfsDevice : public std::enable_shared_from_this<UsbfsDevice> {
public:
    // `card` null: a device that is not a Korvane card; it answers the
    // standard requests and refuses vendor requests and bulk traffic.
    // `bus`, when given, is the bus whose capacity paced transfers share.
    UsbfsDevice(unsigned devnum, const std::vector<uint8_t> &descriptors,
                std::unique_ptr<simcard::CardModel> card, BulkBus *bus = nullptr);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice &) = delete;
    UsbfsDevice &operator=(const UsbfsDevice &) = delete;

    // The umockdev handler to attach to the device node.
    UMockdevIoctlBase *handler() const { return handler_; }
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
    // Arms a one-shot fault for the next URB on `endpoint`; `length` is the
    // byte count of a short transfer. Returns false for an endpoint the
    // device does not have.
    bool arm_fault(uint8_t endpoint, UrbFault fault, int length);
    // Bytes the card has streamed on 0x83 (0 for a device that is no card).
    uint64_t stream_position() const;

private:
    // A reference to client memory that umockdev fetched.
    class Fetched {
    public:
        Fetched() = default;
        explicit Fetched(UMockdevIoctlData *data) : data_(data ? static_cast<UMockdevIoctlData *>(g_object_ref(data)) : nullptr) {}
        Fetched(Fetched &&other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
        Fetched &operator=(Fetched &&other) noexcept
        {
            std::swap(data_, other.data_);
            return *this;
        }
        ~Fetched()
        {
            if (data_) g_object_unref(data_);
        }
        UMockdevIoctlData *get() const { return data_; }

    private:
        UMockdevIoctlData *data_ = nullptr;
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
    };
    struct Client {
        std::vector<Urb> urbs;               // submitted, not yet reaped, in order
        UMockdevIoctlClient *waiting_reap = nullptr;  // a blocking REAPURB with nothing to reap, held
    };
    struct Reply {
        long result;
        int error;
        bool deferred = false;
    };
    struct Fault {
        UrbFault kind = UrbFault::None;
        int length = 0;
    };

    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    static void on_client_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
    static void on_client_finalized(gpointer self, GObject *client);
    // A request that waits for another handle's claim of interface 0 to end.
    enum class Deferred { ClaimInterface, SetConfiguration };
    struct PendingRequest;
    static gboolean retry_when_released(gpointer pending);
    void defer_until_released(UMockdevIoctlClient *client, Deferred kind, unsigned configuration);
    Reply set_configuration(unsigned configuration);

    Reply dispatch(UMockdevIoctlClient *client, unsigned long request, UMockdevIoctlData *arg,
                   std::chrono::steady_clock::time_point asked_at);
    Reply control(UMockdevIoctlData *arg);
    int standard_request(uint8_t request_type, uint8_t request, uint16_t value, uint8_t *data,
                         uint16_t length);
    Reply submit(Client &client, UMockdevIoctlData *arg, std::chrono::steady_clock::time_point asked_at);
    Reply reap(UMockdevIoctlClient *umockdev_client, Client &client, UMockdevIoctlData *arg, bool wait);
    Reply discard(Client &client, UMockdevIoctlData *arg);
    // Hands the reaps that wait a completed URB; on umockdev's worker thread.
    static gboolean complete_waiting_reaps(gpointer device);
    void answer_waiting_reaps();
    // Paced URBs complete on a timer on the worker thread, so the thread
    // that serves every device never sleeps for one card's pace.
    void schedule_completion(std::chrono::steady_clock::time_point ready_at);
    static gboolean on_pacing_timer(gint fd, GIOCondition, gpointer device);
    void complete_paced_urbs();
    static bool complete_if_due(Urb &urb, std::chrono::steady_clock::time_point now);
    static void finish(Urb &urb, int status);
    bool has_endpoint(uint8_t endpoint) const;
    bool is_interrupt_endpoint(uint8_t endpoint) const;
    Fault take_fault(uint8_t endpoint);

    const unsigned devnum_;
    const std::vector<uint8_t> descriptors_;
    const std::unique_ptr<simcard::CardModel> card_;
    UMockdevIoctlBase *handler_;
    BulkBus *const bus_;
    int pacing_timer_ = -1;            // a timerfd, armed at the next paced URB's ready_at
    GSource *pacing_source_ = nullptr;  // watches it on the worker
    std::chrono::steady_clock::time_point paced_free_at_{};  // the last paced URB's ready_at

    mutable std::mutex mutex_;
    GMainContext *worker_ = nullptr;  // umockdev's worker, which runs the handler
    bool unplugged_ = false;
    bool refuse_configuration_ = false;
    unsigned configuration_ = 1;
    UMockdevIoctlClient *interface_owner_ = nullptr;
    // Open handles (watched by weak references: umockdev drops a client when
    // its handle closes) and their URBs.
    std::vector<UMockdevIoctlClient *> connected_;
    std::map<UMockdevIoctlClient *, Client> clients_;
    std::map<uint8_t, Fault> faults_;
};

}  // namespace usbfs_host
