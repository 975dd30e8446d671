// SPDX-License-Identifier: MIT
// The platform's module calls, in the few lines where they differ: Windows callers bind with
// LoadLibraryA and GetProcAddress, ELF ones with dlopen and dlsym; GetModuleHandleA and
// RTLD_NOLOAD both tell whether a file is mapped without mapping it. Kept out of the header so
// that <windows.h> reaches no caller through it.
#include "korvane_binding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvane::binding {

#if defined(_WIN32)
void* load_library(const char* file) { return reinterpret_cast<void*>(LoadLibraryA(file)); }
void unload_library(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
bool library_mapped(const char* file) { return GetModuleHandleA(file) != nullptr; }
std::string load_error() { return "LoadLibraryA: error " + std::to_string(GetLastError()); }
void* find_exported(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
void* load_library(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
void unload_library(void* module) { dlclose(module); }
bool library_mapped(const char* file)
{
    void* probe = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (probe != nullptr) dlclose(probe);
    return probe != nullptr;
}
std::string load_error()
{
    const char* why = dlerror();
    return std::string("dlopen: ") + (why != nullptr ? why : "no reason given");
}
void* find_exported(void* module, const char* name) { return dlsym(module, name); }
#endif

}  // namespace korvane::binding
