// SPDX-License-Identifier: MIT
// The fuzzer's input, read front to back by the entry loop and the fake USB layer in turn. Past
// its end every read gives zero, which the loop takes as "stop" and the fake USB layer as "answer
// normally" (see fake_libusb.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint16_t u16()
    {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }

    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }

    // Fills `out` with the next `n` bytes, zeros past the end.
    void bytes(uint8_t* out, size_t n)
    {
        const size_t available = pos_ < size_ ? size_ - pos_ : 0;
        const size_t taken = n < available ? n : available;
        if (taken != 0) std::memcpy(out, data_ + pos_, taken);
        if (taken != n) std::memset(out + taken, 0, n - taken);
        pos_ += taken;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
