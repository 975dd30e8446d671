// SPDX-License-Identifier: MIT
// The simulated card as a GadgetFS device: the card's descriptors written to the device file
// of a gadgetfs mount, endpoint 0's events read and answered from the card's standard requests
// and card model, and a thread per bulk endpoint (0x02, 0x82, 0x83) moving the card's bytes
// through the endpoint files, under the faults of the control channel.
//
// This folder depends on Linux's GadgetFS (linux/usb/gadgetfs.h), the simulated card and the
// control channel of usbfs_host/ (control_request.h, control_server.h); nothing of umockdev.
#pragma once

#include <linux/usb/ch9.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "korvane_wire.h"
#include "standard_requests.h"
#include "transfer_faults.h"
#include "usb_identity.h"

namespace korvane::usb_gadget {

struct GadgetOptions {
    std::string mount;        // the gadgetfs mount, /dev/gadget
    std::string device_file;  // its device file, named after the controller: /dev/gadget/dummy_udc
    std::string serial;
    simulated_card::SignalKind signal = simulated_card::SignalKind::Sine;
    bool pacing = false;
};

// One card; it is plugged in (the device file written) while the object lives, but for
// unplug and replug over the control channel. Every entry but the constructor and destructor may
// be called from any thread.
class GadgetCard {
public:
    // Plugs the card in; throws std::runtime_error with a one-line reason when GadgetFS refuses.
    explicit GadgetCard(GadgetOptions options);
    ~GadgetCard();
    GadgetCard(const GadgetCard&) = delete;
    GadgetCard& operator=(const GadgetCard&) = delete;

    // Runs one control request (control_request.h's grammar; the one card is card 0) and returns
    // the reply line.
    std::string execute(const std::string& request);

    // Waits until a host has configured the card (true) or `limit` has passed (false).
    bool wait_configured(std::chrono::milliseconds limit);

    // An endpoint that a transfer fault leaves silent stays so this long: longer than the card
    // library's transfer timeout, short of two of them, so the client's next transfer succeeds.
    static constexpr std::chrono::milliseconds kSilence{1500};
    // A refused SET_CONFIGURATION likewise: longer than the kernel's 5 s for it.
    static constexpr std::chrono::milliseconds kSetConfigurationSilence{5500};

private:
    // After an endpoint's I/O fails (the host has gone or reset the card), until it is stopped.
    static constexpr std::chrono::milliseconds kIdleRetry{100};
    // The signal that interrupts an endpoint's blocking read or write: GadgetFS then withdraws the
    // transfer (EINTR) and the thread acts on what changed. Its handler does nothing; installed
    // without SA_RESTART so the call returns.
    static constexpr int kInterruptSignal = SIGUSR1;

    struct Endpoint {
        uint8_t address;
        std::string file;  // in the mount, chosen when the device file is written
        int fd = -1;
        std::thread thread;
        bool running = false;     // under mutex_: the thread may be signalled
        bool stop = false;        // under mutex_
        bool poked = false;       // under mutex_: a fault was armed, or (0x82) a message came
        bool clear_halt = false;  // under mutex_: the host reset the endpoint (SET_INTERFACE, CLEAR_FEATURE)
    };

    std::unique_ptr<simulated_card::CardModel> new_card() const;
    void plug();
    void unplug();
    void ep0_loop();
    void handle_setup(const simulated_card::SetupPacket& setup);
    void stall_ep0(bool in);
    void acknowledge();
    template <typename Call>
    void end_request(Call call);
    void leave_unanswered(const simulated_card::SetupPacket& setup, std::chrono::milliseconds silence);
    void finish_stale(const usb_ctrlrequest& ctrl);
    void configure(uint8_t value);
    void start_endpoints();
    void stop_endpoints();
    void in_loop(Endpoint& endpoint);
    void out_loop(Endpoint& endpoint);
    // What a bulk endpoint's loop does next: the transfer, the next turn, or stop.
    enum class Step { Transfer, Next, Stop };
    Step before_transfer(Endpoint& endpoint, bool clear_halt, const simulated_card::TransferFault& fault,
        simulated_card::TransferFault& unseen);
    void keep_unseen(Endpoint& endpoint, const simulated_card::TransferFault& unseen);
    void interrupt(Endpoint& endpoint);  // under mutex_
    bool wait_stop(Endpoint& endpoint, std::chrono::milliseconds limit);
    Endpoint* endpoint_at(uint8_t address);
    std::string arm(uint8_t endpoint, simulated_card::TransferFault fault, int count);

    const GadgetOptions options_;
    const simulated_card::UsbDescriptorSet descriptors_;
    std::unique_ptr<simulated_card::CardModel> card_;

    std::mutex mutex_;
    std::condition_variable changed_;
    simulated_card::TransferFaults faults_;
    simulated_card::UsbDeviceState state_;
    bool refuse_configuration_ = false;
    bool configured_ = false;                    // a host has configured the card since it was plugged in
    bool reply_pending_ = false;                 // the card holds an answer for 0x82
    size_t stream_carry_ = 0;                    // bytes of 0x83 the card made that the host has not yet taken
    uint8_t stream_buffer_[KORVANE_BLOCK_SIZE];  // those bytes, first at 0

    int device_fd_ = -1;  // the device file, open while plugged in
    std::thread ep0_thread_;
    std::atomic<bool> ep0_stop_{false};
    bool ep0_running_ = false;  // under mutex_
    bool stale_setup_ = false;  // the event loop's: the next SETUP event has had its answer
    Endpoint endpoints_[3];
    std::vector<uint8_t> ep0_buffer_;
};

}  // namespace korvane::usb_gadget
