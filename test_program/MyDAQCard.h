// SPDX-License-Identifier: MIT
// The card binding: the program's only link to the card access library,
// loaded by file name at run time; six of its entries bound by name. An
// entry the library lacks (or every entry, when it did not load) is bound to
// a stand-in that fails the way callers already handle, so the wrappers call
// straight through their slot with no test on the hot path.
#pragma once

#include <cstdint>

#include "Korvane.h"
#include "platform/platform.h"

class MyDAQCard {
public:
    MyDAQCard();
    virtual ~MyDAQCard();
    MyDAQCard(const MyDAQCard&) = delete;
    MyDAQCard& operator=(const MyDAQCard&) = delete;

    // Number of cards the latest scan found.
    uint8_t Init() { return static_cast<uint8_t>(m_pfnInit()); }
    // Library status: 0 opened, 1 failed.
    uint32_t Open(uint8_t index) { return m_pfnOpen(index); }
    void Close() { m_pfnClose(); }
    // Channel two; the status is dropped, the caller gets the reply's first byte.
    uint8_t ReadChannel(uint32_t length, uint8_t* buffer)
    {
        m_pfnReadChannel(length, buffer);
        return buffer[0];
    }
    int32_t WriteChannel(uint32_t length, const uint8_t* buffer) { return m_pfnWriteChannel(length, buffer); }
    // One block of channel three straight into `buffer`; library status.
    int32_t ReadChannel3(uint32_t length, uint8_t* buffer) { return m_pfnReadChannel3(length, buffer); }

    bool IsLoaded() const { return m_hLibrary != nullptr; }

private:
    HMODULE m_hLibrary;
    korvane_init_fn m_pfnInit;
    korvane_open_fn m_pfnOpen;
    korvane_close_fn m_pfnClose;
    korvane_channel_fn m_pfnReadChannel;
    korvane_write_fn m_pfnWriteChannel;
    korvane_channel_fn m_pfnReadChannel3;
};
