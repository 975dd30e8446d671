// SPDX-License-Identifier: MIT
// This folder depends on the library's public headers and the platform's module loader only.
//
// Binding the library at run time, as a caller that does not link it binds it: the file loaded by
// name or path, and every entry of korvane_exports.h looked up by its decorated name
// ("_mivra_open@4") into a pointer typed from its declaration in Korvane.h. Windows looks the
// decorated name up as it is (GetProcAddress); ELF exports the C name, so there the name is mapped
// by korvane_entry_name first (dlsym). Header only, so that a caller meant to link nothing of ours
// can still use it. The test program's own binding (MyDAQCard) is the one caller that does not.
#pragma once

#include <string>

#include "Korvane.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvane::binding {

// One pointer per exported entry, named and typed as Korvane.h declares it.
struct entry_points {
#define KORVANE_ENTRY_POINTER(name, decorated) decltype(&::name) name = nullptr;
    KORVANE_EXPORTS(KORVANE_ENTRY_POINTER)
#undef KORVANE_ENTRY_POINTER
};

// ---- The platform's module calls, in the few lines where they differ --------------------------
// GetModuleHandleA and RTLD_NOLOAD both tell whether a file is mapped without mapping it.
#if defined(_WIN32)
inline void *load_library(const char *file) { return reinterpret_cast<void *>(LoadLibraryA(file)); }
inline void unload_library(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
inline bool library_mapped(const char *file) { return GetModuleHandleA(file) != nullptr; }
inline std::string load_error() { return "LoadLibraryA: error " + std::to_string(GetLastError()); }
inline void *find_exported(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
inline void *load_library(const char *file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
inline void unload_library(void *module) { dlclose(module); }
inline bool library_mapped(const char *file)
{
    void *probe = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (probe != nullptr) dlclose(probe);
    return probe != nullptr;
}
inline std::string load_error()
{
    const char *why = dlerror();
    return std::string("dlopen: ") + (why != nullptr ? why : "no reason given");
}
inline void *find_exported(void *module, const char *name) { return dlsym(module, name); }
#endif

// The entry exported under the decorated name `decorated`, or null.
inline void *find_entry(void *module, const char *decorated)
{
    char exported[64];
    if (korvane_entry_name(decorated, exported, sizeof exported) == nullptr) return nullptr;
    return find_exported(module, exported);
}

// Binds every entry of `module` into `out`. Returns null when all were found, else the decorated
// name of the first one missing (`out` is then partly filled).
inline const char *bind_entries(void *module, entry_points &out)
{
#define KORVANE_BIND_ENTRY(name, decorated)                                         \
    out.name = reinterpret_cast<decltype(out.name)>(find_entry(module, decorated)); \
    if (out.name == nullptr) return decorated;
    KORVANE_EXPORTS(KORVANE_BIND_ENTRY)
#undef KORVANE_BIND_ENTRY
    return nullptr;
}

// A loaded library with all its entries bound; unloaded by unload() or the destructor.
class library {
public:
    explicit library(std::string file) : file_(std::move(file)) {}
    ~library() { unload(); }
    library(const library &) = delete;
    library &operator=(const library &) = delete;

    // Loads the file and binds all eleven entries; on failure `error` says which step failed and
    // nothing stays loaded.
    bool load(std::string *error)
    {
        unload();
        module_ = load_library(file_.c_str());
        if (module_ == nullptr) {
            *error = load_error();
            return false;
        }
        if (const char *missing = bind_entries(module_, entries_)) {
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
        entries_ = entry_points{};
    }
    // Whether the file is mapped in the process right now (without mapping it).
    bool resident() const { return library_mapped(file_.c_str()); }

    const entry_points &entries() const { return entries_; }
    void *module() const { return module_; }
    const std::string &path() const { return file_; }

private:
    std::string file_;
    void *module_ = nullptr;
    entry_points entries_;
};

}  // namespace korvane::binding
