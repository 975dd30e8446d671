// SPDX-License-Identifier: MIT
#include "korvane_binding.h"

// The platform's module calls, in the few lines where they differ: Windows
// callers bind with LoadLibraryA and GetProcAddress, ELF ones with dlopen and
// dlsym; GetModuleHandleA and RTLD_NOLOAD both tell whether a file is mapped
// without mapping it.
#if defined(_WIN32)
#include <windows.h>
static void *open_library(const char *path) { return LoadLibraryA(path); }
static void *find_entry(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
static void close_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
static bool library_mapped(const char *path) { return GetModuleHandleA(path) != nullptr; }
// Must run right after the failed call, because later Windows calls may replace the stored error
// code.
static std::string load_error() { return "LoadLibraryA: error " + std::to_string(GetLastError()); }
#else
#include <dlfcn.h>
// RTLD_NOW makes an unresolved function fail here rather than at its first call, and RTLD_LOCAL
// keeps the library's names from satisfying those of libraries loaded later.
static void *open_library(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void *find_entry(void *library, const char *name) { return dlsym(library, name); }
static void close_library(void *library) { dlclose(library); }
static bool library_mapped(const char *path)
{
    void *probe = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // A successful probe adds a reference even with RTLD_NOLOAD. Without this dlclose the check
    // itself would keep the library mapped.
    if (probe != nullptr) dlclose(probe);
    return probe != nullptr;
}
// dlerror clears its message when read, so call this once, straight after a failed open.
static std::string load_error() { return std::string("dlopen: ") + dlerror(); }
#endif

namespace korvane_test {

// Opens the library and fills every slot of entries_ through the names that korvane_entry_name
// derives. If a later step fails, the handle and the slots filled so far stay until unload() runs,
// so the entries may be used only after true.
bool KorvaneLibrary::load(std::string *error)
{
    unload();
    handle_ = open_library(path_.c_str());
    if (handle_ == nullptr) {
        *error = load_error();
        return false;
    }
    struct Row {
        const char *decorated;
        void **slot;
    };
// Pairs each decorated name with the address of its function pointer, so one loop can fill
// pointers of different types.
#define KORVANE_ENTRY_ROW(name, decorated) {decorated, reinterpret_cast<void **>(&entries_.name)},
    const Row rows[] = {KORVANE_EXPORTS(KORVANE_ENTRY_ROW)};
#undef KORVANE_ENTRY_ROW
    for (const Row &row : rows) {
        char exported[64];
        if (korvane_entry_name(row.decorated, exported, sizeof exported) == nullptr) {
            *error = std::string("no exported name for ") + row.decorated;
            return false;
        }
        *row.slot = find_entry(handle_, exported);
        if (*row.slot == nullptr) {
            *error = std::string("entry ") + exported + " (" + row.decorated + "): not found";
            return false;
        }
    }
    return true;
}

void KorvaneLibrary::unload()
{
    if (handle_ != nullptr) close_library(handle_);
    handle_ = nullptr;
    // Clears the pointers along with the handle, so none is left pointing into unmapped code; a
    // repeated call finds no handle and closes nothing.
    entries_ = KorvaneEntries{};
}

// Asks the platform rather than handle_, so it can still be true after unload() if something else
// holds the library.
bool KorvaneLibrary::resident() const { return library_mapped(path_.c_str()); }

}  // namespace korvane_test
