// SPDX-License-Identifier: MIT
#include "card_entries.h"

#include "host_system.h"

namespace korvane_cli {

namespace {

// Loads the card library and fills a card_entries with typed pointers to its functions.
// bind_card_library loads the file, then calls bind for one entry after another, and the first
// failure ends the chain with its reason in `error`. The cast in bind takes the pointer type from
// the field it fills, so the field's declaration must match the function's real signature.
template <typename Entry>
bool bind(void* library, const char* decorated, Entry& entry, std::string& error)
{
    char exported[64];
    // A decorated name that does not fit in the 64 bytes takes the same path as an entry the
    // library lacks.
    void* address = korvane_entry_name(decorated, exported, sizeof exported) ? library_entry(library, exported) : nullptr;
    if (!address) {
        error = std::string(KORVANE_LIBRARY_FILE) + " has no entry " + decorated;
        return false;
    }
    entry = reinterpret_cast<Entry>(address);
    return true;
}

}  // namespace

bool bind_card_library(card_entries& e, std::string& error)
{
    void* library = load_library(KORVANE_LIBRARY_FILE, error);
    if (!library) {
        // The right side is built before the assignment, so it still holds the loader's own
        // reason.
        error = "cannot load " + std::string(KORVANE_LIBRARY_FILE) + ": " + error;
        return false;
    }
    // After a failure the fields bound before it stay set and the later ones stay null, so `e` is
    // usable only when this returns true.
    return bind(library, "_mivra_dll_version@0", e.dll_version, error) && bind(library, "_mivra_init@0", e.init, error) &&
           bind(library, "_mivra_open@4", e.open, error) && bind(library, "_mivra_close@0", e.close, error) &&
           bind(library, "_mivra_get_version@0", e.get_version, error) &&
           bind(library, "_mivra_get_mode@0", e.get_mode, error) &&
           bind(library, "_mivra_read_channel@8", e.read_channel, error) &&
           bind(library, "_mivra_write_channel@8", e.write_channel, error) &&
           bind(library, "_mivra_read_channel3@8", e.read_channel3, error);
}

}  // namespace korvane_cli
