// SPDX-License-Identifier: MIT
// The card binding: loads the card library by name and binds its six entries, or stand-ins.
#include "MyDAQCard.h"

namespace {

// Stand-ins for entries that could not be bound: no card found, failure
// status, buffers untouched.
uint32_t KORVANE_CALL MissingInit() { return 0; }
uint32_t KORVANE_CALL MissingOpen(uint32_t) { return 1; }
int32_t KORVANE_CALL MissingClose() { return 0; }
int32_t KORVANE_CALL MissingRead(uint32_t, uint8_t*) { return 1; }
int32_t KORVANE_CALL MissingWrite(uint32_t, const uint8_t*) { return 1; }

// Looks up one entry by its decorated name, mapped to the name the library
// exports on this platform; the stand-in when the library lacks it.
template <typename Entry>
Entry Resolve(HMODULE library, const char* decorated, Entry missing)
{
    char exported[64];
    if (korvane_entry_name(decorated, exported, sizeof exported) == nullptr) return missing;
    void* address = GetProcAddress(library, exported);
    return address ? reinterpret_cast<Entry>(address) : missing;
}

}  // namespace

MyDAQCard::MyDAQCard()
    : m_hLibrary(LoadLibraryA(KORVANE_LIBRARY_FILE)), m_pfnInit(MissingInit), m_pfnOpen(MissingOpen),
      m_pfnClose(MissingClose), m_pfnReadChannel(MissingRead), m_pfnWriteChannel(MissingWrite),
      m_pfnReadChannel3(MissingRead)
{
    if (m_hLibrary == nullptr) return;
    m_pfnInit = Resolve(m_hLibrary, "_mivra_init@0", m_pfnInit);
    m_pfnOpen = Resolve(m_hLibrary, "_mivra_open@4", m_pfnOpen);
    m_pfnClose = Resolve(m_hLibrary, "_mivra_close@0", m_pfnClose);
    m_pfnReadChannel = Resolve(m_hLibrary, "_mivra_read_channel@8", m_pfnReadChannel);
    m_pfnWriteChannel = Resolve(m_hLibrary, "_mivra_write_channel@8", m_pfnWriteChannel);
    m_pfnReadChannel3 = Resolve(m_hLibrary, "_mivra_read_channel3@8", m_pfnReadChannel3);
}

// The open connection, if any, is left as it is: unloading ends the
// library's use without a close.
MyDAQCard::~MyDAQCard()
{
    if (m_hLibrary != nullptr) FreeLibrary(m_hLibrary);
}
