// SPDX-License-Identifier: MIT
// Module loading over the dynamic loader, the monotonic counter and system metrics.
#include "../system.h"
#include "../common/backend.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash) return {};
    *slash = '\0';
    return path[0] ? std::string(path) : std::string("/");
}

// The folders the dynamic loader searches for the program's dlopen calls, in its order. `relative` is
// set when one of them is relative (resolved against the current directory by the loader).
std::vector<std::string> loader_search_folders(bool* relative)
{
    std::vector<std::string> folders;
    *relative = false;
    void* self = dlopen(nullptr, RTLD_NOW);
    if (!self) return folders;
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > 0) {
        std::vector<char> buffer(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                const char* name = info->dls_serpath[i].dls_name;
                if (!name || name[0] != '/') {
                    *relative = true;
                    continue;
                }
                folders.emplace_back(name);
            }
        }
    }
    dlclose(self);
    return folders;
}

std::string join_path(const std::string& folder, const char* name)
{
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Returns the file to hand to dlopen, or an empty string and the reason in `refused`. `by_cache` is
// set when only the loader's cache is left to consult (the bare name goes to dlopen).
std::string resolve(const char* name, bool* by_cache, const char** refused = nullptr)
{
    const char* ignored = nullptr;
    const char*& reason = refused ? *refused : ignored;
    *by_cache = false;
    if (!name || !*name) {
        reason = "no file name";
        return {};
    }
    if (strchr(name, '/')) {
        // An absolute path is explicit; a relative one names a file relative to the current directory.
        if (name[0] == '/') return std::string(name);
        reason = "a relative path depends on the current directory";
        return {};
    }
    std::string own = program_folder();
    if (!own.empty()) {
        std::string candidate = join_path(own, name);
        if (is_regular_file(candidate)) return candidate;
    }
    bool relative = false;
    for (const std::string& folder : loader_search_folders(&relative)) {
        std::string candidate = join_path(folder, name);
        if (is_regular_file(candidate)) return candidate;
    }
    if (relative) {  // dlopen of the bare name could reach the current directory
        reason = "not in the program's folder or the library search path, whose relative folder the loader "
                 "would resolve against the current directory";
        return {};
    }
    *by_cache = true;
    return name;
}

}  // namespace

const char* ResolveLibraryPath(const char* name, char* buffer, unsigned size)
{
    if (!buffer || size == 0) return "";
    bool by_cache = false;
    std::string path = resolve(name, &by_cache);
    if (path.size() >= size) path.clear();
    memcpy(buffer, path.c_str(), path.size() + 1);
    return buffer;
}

// A library that cannot be loaded is worth one line on stderr with the loader's reason: without it
// a missing or broken libKorvane only shows as "no card found".
HMODULE LoadLibraryA(const char* name)
{
    bool by_cache = false;
    const char* refused = "";
    std::string path = resolve(name, &by_cache, &refused);
    if (path.empty()) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, name ? name : "", refused);
        return nullptr;
    }
    HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) std::fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, name, dlerror());
    return module;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module) return FALSE;
    return dlclose(module) == 0 ? TRUE : FALSE;
}

int64_t korvane::platform::SystemCounterFrequency() { return 1000000000; }

int64_t korvane::platform::SystemCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}
