// SPDX-License-Identifier: MIT
#include "korvane_binding.h"

#include <dlfcn.h>

namespace korvane_test {

bool KorvaneLibrary::load(std::string *error)
{
    unload();
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        *error = std::string("dlopen: ") + dlerror();
        return false;
    }
    struct Row {
        const char *decorated;
        void **slot;
    };
#define KORVANE_ENTRY_ROW(name, decorated) {decorated, reinterpret_cast<void **>(&entries_.name)},
    const Row rows[] = {KORVANE_EXPORTS(KORVANE_ENTRY_ROW)};
#undef KORVANE_ENTRY_ROW
    for (const Row &row : rows) {
        char exported[64];
        if (korvane_entry_name(row.decorated, exported, sizeof exported) == nullptr) {
            *error = std::string("no exported name for ") + row.decorated;
            return false;
        }
        *row.slot = dlsym(handle_, exported);
        if (*row.slot == nullptr) {
            *error = std::string("dlsym ") + exported + " (" + row.decorated + "): not found";
            return false;
        }
    }
    return true;
}

void KorvaneLibrary::unload()
{
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    entries_ = KorvaneEntries{};
}

bool KorvaneLibrary::resident() const
{
    void *probe = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
}

}  // namespace korvane_test
