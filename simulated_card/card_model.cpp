// SPDX-License-Identifier: MIT
// The simulated card's firmware requests, messages, signal generator and paced stream.
#include "card_model.h"

#include "precise_wait.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvane::simulated_card {

namespace {

// splitmix64: a cheap, well-mixed hash of a counter. Noise is a function of
// the sample position, so the stream is the same however reads cut it.
inline uint64_t mix64(uint64_t x)
{
    // Each step can be undone (an addition, xors with a shift, products with odd constants modulo
    // 2^64), so two different counters never give the same result.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Each sample takes 4 noise bits from one 64-bit draw: 16 samples per draw.
constexpr unsigned kSamplesPerDraw = 16;

}  // namespace

// The seed is hashed first, so that neighbouring seeds such as 1 and 2 do not give neighbouring
// keys.
CardModel::CardModel(uint32_t seed) : noise_key_(mix64(seed))
{
    // Whole periods fit the table, so its last entry runs on into the first without a jump. Values
    // span 28..228, or 25..231 with noise, so adding noise cannot wrap a byte.
    const double step = 2.0 * M_PI * kSinePeriods / static_cast<double>(kSineTable);
    for (size_t i = 0; i < kSineTable; ++i)
        sine_[i] = static_cast<uint8_t>(std::lround(kSineCentre + kSineAmplitude * std::sin(step * i)));
}

// Builds the answer in a local buffer under the lock and copies it to the caller after the lock is
// released.
int CardModel::control_in(uint8_t request, uint16_t, uint16_t, uint8_t* data, uint16_t length)
{
    uint8_t reply[3];
    size_t reply_length;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (request) {
        case KORVANE_REQUEST_VERSION:
            reply[0] = 0;
            // Low byte first: version 0x0105 is answered as 00 05 01.
            reply[1] = static_cast<uint8_t>(firmware_.version & 0xFF);
            reply[2] = static_cast<uint8_t>(firmware_.version >> 8);
            reply_length = 3;
            break;
        case KORVANE_REQUEST_GET_MODE:
            reply[0] = 0;
            reply[1] = firmware_.mode;
            reply_length = 2;
            break;
        default:
            // Has to leave the function here, since reply_length is not set for an unknown
            // request.
            return -EPIPE;
        }
    }
    const size_t n = std::min<size_t>(reply_length, length);
    // The copy is skipped for a zero-length request, whose data pointer may be null.
    if (n) std::memcpy(data, reply, n);
    return static_cast<int>(n);
}

// Only records the two words: the mode that KORVANE_REQUEST_GET_MODE answers stays as the firmware
// settings have it. A data stage is ignored but reported as taken in full.
int CardModel::control_out(uint8_t request, uint16_t value, uint16_t index, const uint8_t*, uint16_t length)
{
    if (request != KORVANE_REQUEST_SET_MODE) return -EPIPE;
    std::lock_guard<std::mutex> lock(mutex_);
    last_set_mode_value_ = value;
    last_set_mode_index_ = index;
    return length;
}

int CardModel::bulk_out(uint8_t endpoint, const uint8_t* data, size_t length)
{
    if (endpoint != KORVANE_ENDPOINT_WRITE) return -ENOENT;
    if (length == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // There is room for one message, so a second write replaces an answer nobody has read yet.
    message_length_ = std::min(length, size_t{KORVANE_FRAME_SIZE});
    std::memcpy(message_, data, message_length_);
    message_pending_ = true;
    // Reports the full length even when the tail was dropped, so the host sees a complete
    // transfer.
    return static_cast<int>(length);
}

int CardModel::bulk_in(uint8_t endpoint, uint8_t* data, size_t length)
{
    if (endpoint == KORVANE_ENDPOINT_DATA) {
        std::chrono::steady_clock::time_point done;
        const int moved = bulk_in_scheduled(endpoint, data, length, std::chrono::steady_clock::now(), done);
        // bulk_in_scheduled has released the mutex by now, so other threads can use the card
        // during the wait. Without pacing the time has already passed.
        wait_until(done);
        return moved;
    }
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ready_at;
    return bulk_in_scheduled(endpoint, data, length, now, ready_at);
}

int CardModel::bulk_in_scheduled(uint8_t endpoint, uint8_t* data, size_t length,
    std::chrono::steady_clock::time_point asked_at, std::chrono::steady_clock::time_point& ready_at)
{
    const auto now = asked_at;
    // Set before any return, so it is defined for errors and unpaced reads too.
    ready_at = now;
    if (endpoint == KORVANE_ENDPOINT_DATA) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (signal_ == SignalKind::Sine)
            fill_sine(data, length);
        else
            fill_counter(data, length);
        if (!pacing_) return static_cast<int>(length);
        // Rounds up, as a part packet still takes a whole microframe: 513 bytes count as 2
        // packets.
        const auto packets = static_cast<int64_t>((length + KORVANE_BLOCK_SIZE - 1) / KORVANE_BLOCK_SIZE);
        // A read that comes back within kBackToBack of the bus going free
        // continues the schedule: the lateness of the sleeper waking up is
        // not idle bus time, and counting it would slow the pace below the
        // bus rate (by a third for 512-byte reads).
        const auto start = now - bus_free_at_ < kBackToBack ? bus_free_at_ : now;
        // With the bus free at 1000 us and a 512-byte read asked for at 1300 us, the gap of 300 us
        // is below kBackToBack, so the read is ready at 1125 us, already past, and the reader
        // catches up. A read asked for before the bus is free gives a negative gap and queues
        // behind the previous one.
        ready_at = start + packets * kMicroframe;
        bus_free_at_ = ready_at;
        return static_cast<int>(length);
    }
    if (endpoint == KORVANE_ENDPOINT_REPLY) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!message_pending_) return -ETIMEDOUT;
        // Cleared even when the reader's buffer is too short: the rest of the message is not
        // offered again.
        message_pending_ = false;
        const size_t n = std::min(length, message_length_);
        std::memcpy(data, message_, n);
        return static_cast<int>(n);
    }
    return -ENOENT;
}

// Takes no lock itself; the caller holds the mutex, as it moves stream_position_.
void CardModel::fill_sine(uint8_t* data, size_t length)
{
    uint64_t position = stream_position_;
    size_t i = 0;
    while (i < length) {
        const unsigned offset = static_cast<unsigned>(position % kSamplesPerDraw);
        // Position 21 is sample 5 of draw 1, so 20 bits are skipped and 11 samples are left in the
        // draw. A read starting mid-draw thus gets the same noise as one that runs through it.
        uint64_t bits = mix64(noise_key_ ^ (position / kSamplesPerDraw)) >> (4 * offset);
        const size_t run = std::min<size_t>(length - i, kSamplesPerDraw - offset);
        for (size_t k = 0; k < run; ++k) {
            // Two 2-bit draws subtracted: -3..+3, peaked at 0.
            const int noise = static_cast<int>(bits & 3) - static_cast<int>((bits >> 2) & 3);
            // Indexed by the position in the stream, not in the buffer, which keeps the phase
            // across reads.
            data[i + k] = static_cast<uint8_t>(sine_[(position + k) % kSineTable] + noise);
            bits >>= 4;
        }
        i += run;
        position += run;
    }
    stream_position_ = position;
}

// The cast keeps the low 8 bits, so a read at position 254 gives 254, 255, 0, 1. The caller holds
// the mutex here too.
void CardModel::fill_counter(uint8_t* data, size_t length)
{
    const uint64_t position = stream_position_;
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(position + i);
    stream_position_ = position + length;
}

void CardModel::set_pacing(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = on;
}

void CardModel::set_signal(SignalKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = kind;
    // Noise depends on the position as well, so choosing the sine again replays the same bytes.
    stream_position_ = 0;
}

void CardModel::set_firmware(const Firmware& firmware)
{
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_ = firmware;
}

uint16_t CardModel::last_set_mode_value() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_set_mode_value_;
}

// Value and index are read under separate locks, so they belong to one request only if none
// arrives between the two calls.
uint16_t CardModel::last_set_mode_index() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_set_mode_index_;
}

// Counts bytes when they are generated, so a paced read is included before its ready time.
uint64_t CardModel::stream_position() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_position_;
}

}  // namespace korvane::simulated_card
