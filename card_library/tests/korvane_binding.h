// SPDX-License-Identifier: MIT
// Run-time binding of the built library, the way callers bind it: loaded by
// path, every entry resolved by its decorated name through korvane_entry_name.
#pragma once

#include <string>

#include "Korvane.h"

namespace korvane_test {

// One pointer per exported entry, typed from the declarations in Korvane.h.
struct KorvaneEntries {
#define KORVANE_ENTRY_POINTER(name, decorated) decltype(&::name) name = nullptr;
    KORVANE_EXPORTS(KORVANE_ENTRY_POINTER)
#undef KORVANE_ENTRY_POINTER
};

class KorvaneLibrary {
public:
    explicit KorvaneLibrary(std::string path) : path_(std::move(path)) {}
    ~KorvaneLibrary() { unload(); }
    KorvaneLibrary(const KorvaneLibrary &) = delete;
    KorvaneLibrary &operator=(const KorvaneLibrary &) = delete;

    // Load + bind all eleven entries; on failure `error` says which step.
    bool load(std::string *error);
    // Unload; the library's detach hook runs when this was the last reference.
    void unload();
    // Whether the file is mapped in the process right now (without mapping it).
    bool resident() const;

    const KorvaneEntries &entries() const { return entries_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    void *handle_ = nullptr;
    KorvaneEntries entries_;
};

}  // namespace korvane_test
