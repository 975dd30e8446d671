// SPDX-License-Identifier: MIT
// The simulated Korvane card: firmware behaviour, signal generator, pacing.
// Transports (the virtual libusb, the usbfs host) feed it transfers and hand
// back its answers.
//
// This folder depends on the C++ standard library and the card's wire constants (korvane_wire.h)
// only; it knows nothing of transports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "korvane_wire.h"

namespace korvane::simulated_card {

// What endpoint 0x83 streams.
enum class SignalKind {
    Sine,     // a few periods per 512 samples plus a little noise, phase continuous
    Counter,  // byte n of the stream is (n & 0xFF): a known pattern for end-to-end checks
};

struct Firmware {
    uint16_t version = 0x0105;  // answered by request 0x0C in reply bytes 1-2
    uint8_t mode = 0x07;        // answered by request 0x32 in reply byte 1
};

// Transfer results follow the libusb 0.1 convention: bytes moved (>= 0) or a
// negative errno (-EPIPE for a request the firmware does not know, -ENOENT
// for an endpoint the card does not have).
//
// Every entry takes the card's one mutex, so a card may be driven from
// several threads; a paced read sleeps with the mutex released.
class CardModel {
public:
    // Endpoints, requests and sizes are korvane_wire.h's: KORVANE_ENDPOINT_*, KORVANE_REQUEST_*,
    // KORVANE_BLOCK_SIZE (one high-speed bulk packet) and KORVANE_FRAME_SIZE (a message with its
    // length byte).

    // Sine generator: kSinePeriods whole periods per kSineTable samples,
    // centred on kSineCentre with kSineAmplitude, plus noise of at most
    // +-kNoiseMax from a generator seeded by the constructor's seed.
    static constexpr size_t kSineTable = 512;
    static constexpr int kSinePeriods = 3;
    static constexpr int kSineCentre = 128;
    static constexpr int kSineAmplitude = 100;
    static constexpr int kNoiseMax = 3;

    // One high-speed microframe carries one 512-byte bulk packet.
    static constexpr std::chrono::microseconds kMicroframe{125};
    // A paced read starting less than this after the previous one ended is
    // taken as back to back: it is scheduled from the end of the previous
    // one, so a steady reader gets the bus rate however late its sleeps wake.
    static constexpr std::chrono::microseconds kBackToBack{1000};

    explicit CardModel(uint32_t seed = 1);

    // Requests 0x0C (version) and 0x32 (mode); at most `length` bytes of the
    // answer are written. Any other request stalls.
    int control_in(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length);
    // Request 0x3D (set mode) is accepted with or without a data stage and
    // records wValue and wIndex. Any other request stalls.
    int control_out(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);

    // Endpoint 0x02 takes a length-prefixed message; the card keeps the bytes
    // as received (up to KORVANE_FRAME_SIZE; a longer write keeps its first
    // KORVANE_FRAME_SIZE bytes) and answers it once on 0x82. A zero-length write is
    // a bare packet and leaves any pending answer alone.
    int bulk_out(uint8_t endpoint, const uint8_t* data, size_t length);
    // Endpoint 0x82 returns the echo of the last message, truncated to
    // `length`, and consumes it: each message is answered once, so a read
    // with no message pending returns -ETIMEDOUT at once (the caller decides
    // whether to wait out its timeout). A caller that reads without writing
    // first therefore sees a timeout, never stale data.
    // Endpoint 0x83 fills `length` bytes of the sample stream.
    int bulk_in(uint8_t endpoint, uint8_t* data, size_t length);
    // bulk_in without the wait, for transports that serve several cards on
    // one thread and complete the transfer at `ready_at` themselves: moves
    // the bytes at once and sets `ready_at` to when a paced bus would have
    // delivered them, for a transfer the host asked for at `asked_at` (the
    // transport may have spent a while on the request since). Without
    // pacing, or for another endpoint, `ready_at` is `asked_at`.
    int bulk_in_scheduled(uint8_t endpoint, uint8_t* data, size_t length,
        std::chrono::steady_clock::time_point asked_at, std::chrono::steady_clock::time_point& ready_at);

    // With pacing on, each bulk_in on 0x83 returns no earlier than a USB 2.0
    // high-speed bus could have delivered it: one 512-byte packet per 125 us
    // microframe, counted from elapsed time, not from the number of calls.
    // A read of n bytes occupies ceil(n / 512) microframes from the time the
    // bus is free (readers on several threads queue behind each other), or
    // from now when the bus has been idle for kBackToBack or longer.
    void set_pacing(bool on);
    // Selects the signal and restarts the stream at byte 0, so a counter
    // pattern starts at 0 after selection.
    void set_signal(SignalKind kind);

    // Direct access for setting up a card before traffic starts; while
    // another thread may be transferring, use set_firmware.
    Firmware& firmware() { return firmware_; }
    void set_firmware(const Firmware& firmware);

    // Last value and index that request 0x3D carried.
    uint16_t last_set_mode_value() const;
    uint16_t last_set_mode_index() const;

    // Bytes streamed on 0x83 since the last set_signal (or construction).
    uint64_t stream_position() const;

private:
    void fill_sine(uint8_t* data, size_t length);
    void fill_counter(uint8_t* data, size_t length);

    mutable std::mutex mutex_;
    Firmware firmware_;
    uint16_t last_set_mode_value_ = 0;
    uint16_t last_set_mode_index_ = 0;

    uint8_t message_[KORVANE_FRAME_SIZE] = {};
    size_t message_length_ = 0;
    bool message_pending_ = false;

    SignalKind signal_ = SignalKind::Sine;
    uint64_t stream_position_ = 0;
    uint64_t noise_key_;
    uint8_t sine_[kSineTable];

    bool pacing_ = false;
    std::chrono::steady_clock::time_point bus_free_at_{};
};

}  // namespace korvane::simulated_card
