// SPDX-License-Identifier: MIT
// The card library bound at run time, by its entries' decorated names, for callers that do not link it.
// This folder depends on the library's public headers and the platform's module loader only.
//
// Binding the library at run time, as a caller that does not link it binds it: the file loaded by
// name or path, and every entry of korvane_exports.h looked up by its decorated name
// ("_mivra_open@4") into a pointer typed from its declaration in Korvane.h. Windows looks the
// decorated name up as it is (GetProcAddress); ELF exports the C name, so there the name is mapped
// by korvane_entry_name first (dlsym). A small static library, so that a caller that must depend
// on no module of ours at run time can still use it. The test program's own binding (MyDAQCard) is
// the one caller that does not.
#pragma once

#include <string>

#include "Korvane.h"

namespace korvane::binding {

// One pointer per exported entry, named and typed as Korvane.h declares it.
struct EntryPoints {
#define KORVANE_ENTRY_POINTER(name, decorated) decltype(&::name) name = nullptr;
    KORVANE_EXPORTS(KORVANE_ENTRY_POINTER)
#undef KORVANE_ENTRY_POINTER
};

// ---- The platform's module calls (korvane_binding.cpp: LoadLibraryA and GetProcAddress on
// Windows, dlopen and dlsym elsewhere) -----------------------------------------------------------

// The library file loaded by name (the platform's search order) or path; null on failure.
void* load_library(const char* file);
void unload_library(void* module);
// Whether the file is mapped in the process right now, without mapping it.
bool library_mapped(const char* file);
// Why the last load_library failed.
std::string load_error();
// The symbol `name` exactly as exported, or null.
void* find_exported(void* module, const char* name);

// The entry exported under the decorated name `decorated`, or null.
inline void* find_entry(void* module, const char* decorated)
{
    char exported[64];
    if (korvane_entry_name(decorated, exported, sizeof exported) == nullptr) return nullptr;
    return find_exported(module, exported);
}

// Binds every entry of `module` into `out`. Returns null when all were found, else the decorated
// name of the first one missing (`out` is then partly filled).
inline const char* bind_entries(void* module, EntryPoints& out)
{
#define KORVANE_BIND_ENTRY(name, decorated)                                                                            \
    out.name = reinterpret_cast<decltype(out.name)>(find_entry(module, decorated));                                    \
    if (out.name == nullptr) return decorated;
    KORVANE_EXPORTS(KORVANE_BIND_ENTRY)
#undef KORVANE_BIND_ENTRY
    return nullptr;
}

// A loaded library with all its entries bound; unloaded by unload() or the destructor.
class Library {
public:
    explicit Library(std::string file) : file_(std::move(file)) {}
    ~Library() { unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the file and binds all eleven entries; on failure `error` says which step failed and
    // nothing stays loaded.
    bool load(std::string* error)
    {
        unload();
        module_ = load_library(file_.c_str());
        if (module_ == nullptr) {
            *error = load_error();
            return false;
        }
        if (const char* missing = bind_entries(module_, entries_)) {
            char exported[64];
            *error = std::string("entry ") + missing + " (" +
                     (korvane_entry_name(missing, exported, sizeof exported) ? exported : "no exported name") +
                     "): not found";
            unload();
            return false;
        }
        return true;
    }
    // Unloads; the library's detach hook runs when this was the last reference.
    void unload()
    {
        if (module_ != nullptr) unload_library(module_);
        module_ = nullptr;
        entries_ = EntryPoints{};
    }
    // Whether the file is mapped in the process right now (without mapping it).
    bool resident() const { return library_mapped(file_.c_str()); }

    const EntryPoints& entries() const { return entries_; }
    void* module() const { return module_; }
    const std::string& path() const { return file_; }

private:
    std::string file_;
    void* module_ = nullptr;
    EntryPoints entries_;
};

}  // namespace korvane::binding
