// SPDX-License-Identifier: MIT
// The acquisition path on Windows (run under Wine): mivra_read_channel3
// through a pointer from GetProcAddress, as a Windows caller binds it,
// against usb_bulk_read called directly on a second card of the same
// stand-in libusb0.dll (logging and pacing off), in alternating rounds. Also
// counts heap allocations per read. Google Benchmark has no Windows build
// here, so the rounds are timed with QueryPerformanceCounter.
//
// This folder depends on the built library (loaded at run time), the virtual USB layer (virtual_usb/) and, on Linux, Google Benchmark only.
#include <windows.h>

#include <usb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Korvane.h"
#include "korvane_binding.h"
#include "korvane_wire.h"
#include "two_cards.h"
#include "vusb_control.h"

namespace {

constexpr int kRounds = 15;
constexpr int kReadsPerRound = 20000;

// ---- heap allocations --------------------------------------------------------
// Every module allocates through its import table (msvcrt's malloc family,
// kernel32's HeapAlloc; libstdc++'s operator new is built into the module and
// calls malloc). Pointing those slots of this program, Korvane.dll and
// libusb0.dll at counting wrappers counts every allocation a read makes.

std::atomic<uint64_t> g_allocations{0};
void*(__cdecl* g_malloc)(size_t);
void*(__cdecl* g_calloc)(size_t, size_t);
void*(__cdecl* g_realloc)(void*, size_t);
LPVOID(WINAPI* g_heap_alloc)(HANDLE, DWORD, SIZE_T);
LPVOID(WINAPI* g_heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T);

void* __cdecl counting_malloc(size_t n) { return ++g_allocations, g_malloc(n); }
void* __cdecl counting_calloc(size_t c, size_t n) { return ++g_allocations, g_calloc(c, n); }
void* __cdecl counting_realloc(void* p, size_t n) { return ++g_allocations, g_realloc(p, n); }
LPVOID WINAPI counting_heap_alloc(HANDLE h, DWORD f, SIZE_T n) { return ++g_allocations, g_heap_alloc(h, f, n); }
LPVOID WINAPI counting_heap_realloc(HANDLE h, DWORD f, LPVOID p, SIZE_T n)
{
    return ++g_allocations, g_heap_realloc(h, f, p, n);
}

struct Hook {
    const char* name;
    void* replacement;
    void** original;
};
const Hook kHooks[] = {
    {"malloc", reinterpret_cast<void*>(&counting_malloc), reinterpret_cast<void**>(&g_malloc)},
    {"calloc", reinterpret_cast<void*>(&counting_calloc), reinterpret_cast<void**>(&g_calloc)},
    {"realloc", reinterpret_cast<void*>(&counting_realloc), reinterpret_cast<void**>(&g_realloc)},
    {"HeapAlloc", reinterpret_cast<void*>(&counting_heap_alloc), reinterpret_cast<void**>(&g_heap_alloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(&counting_heap_realloc), reinterpret_cast<void**>(&g_heap_realloc)},
};

// Returns how many import slots of `module` now count.
int count_allocations_of(HMODULE module)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int hooked = 0;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), hook.name) != 0) continue;
                if (*hook.original == nullptr) *hook.original = reinterpret_cast<void*>(slots->u1.Function);
                DWORD protection;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
                slots->u1.Function = reinterpret_cast<uintptr_t>(hook.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
                ++hooked;
            }
        }
    }
    return hooked;
}

// ---- the two paths -------------------------------------------------------------

struct Setup {
    korvane_channel_fn read_channel3 = nullptr;
    usb_dev_handle* direct = nullptr;
};

bool set_up(Setup* setup)
{
    add_two_bench_cards();

    // Loaded for the whole run.
    static korvane::binding::Library library(KORVANE_LIBRARY_FILE);
    std::string error;
    if (!library.load(&error)) {
        std::fprintf(stderr, "%s did not bind: %s\n", KORVANE_LIBRARY_FILE, error.c_str());
        return false;
    }
    const korvane::binding::EntryPoints& k = library.entries();
    setup->read_channel3 = k.mivra_read_channel3;
    if (k.mivra_init() != 2 || k.mivra_open(0) != 0) {
        std::fprintf(stderr, "Korvane.dll did not find and open the first card\n");
        return false;
    }

    if ((setup->direct = open_second_card()) == nullptr) {
        std::fprintf(stderr, "the direct path could not open the second card\n");
        return false;
    }

    const int hooked = count_allocations_of(GetModuleHandleA(nullptr)) +
                       count_allocations_of(static_cast<HMODULE>(library.module())) +
                       count_allocations_of(GetModuleHandleA("libusb0.dll"));
    // The counter itself: an allocation of this program must show.
    const uint64_t before = g_allocations.load();
    void* volatile probe = std::malloc(16);
    std::free(probe);
    if (g_allocations.load() == before) {
        std::fprintf(stderr, "the allocation counter does not count (%d import slots hooked)\n", hooked);
        return false;
    }
    std::printf("counting heap allocations through %d import slots\n", hooked);
    return true;
}

// One block for both paths: where a buffer sits moves the cost of filling it
// by more than the few ns looked for.
alignas(64) uint8_t g_block[KORVANE_BLOCK_SIZE];

struct Path {
    explicit Path(const char* name) : label(name) {}
    const char* label;
    std::vector<double> ns_per_read;
    uint64_t allocations = 0;
    uint64_t reads = 0;
    uint64_t failures = 0;
};

double now_ns()
{
    static const double ns_per_tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1e9 / double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * ns_per_tick;
}

template <typename Read>
void run_round(Path& path, Read read)
{
    const uint64_t allocations_before = g_allocations.load();
    uint64_t failures = 0;
    const double start = now_ns();
    for (int i = 0; i < kReadsPerRound; ++i) {
        failures += read();
        asm volatile("" : : : "memory");  // the block is written every time
    }
    const double elapsed = now_ns() - start;
    path.ns_per_read.push_back(elapsed / kReadsPerRound);
    path.allocations += g_allocations.load() - allocations_before;
    path.reads += kReadsPerRound;
    path.failures += failures;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    Setup setup;
    if (!set_up(&setup)) return 1;
    Path library("mivra_read_channel3 via GetProcAddress");
    Path direct("usb_bulk_read direct");
    const korvane_channel_fn read_channel3 = setup.read_channel3;
    usb_dev_handle* const handle = setup.direct;
    auto library_read = [&] { return uint64_t(read_channel3(KORVANE_BLOCK_SIZE, g_block) != 0); };
    auto direct_read = [&] {
        return uint64_t(usb_bulk_read(handle, KORVANE_ENDPOINT_DATA, reinterpret_cast<char*>(g_block),
                            KORVANE_BLOCK_SIZE, KORVANE_TIMEOUT_MS) < 0);
    };
    run_round(library, library_read);  // warm-up, not kept
    run_round(direct, direct_read);
    library = Path(library.label);
    direct = Path(direct.label);
    // Alternating rounds, so that a slow spell of a shared machine falls on both.
    for (int round = 0; round < kRounds; ++round) {
        run_round(direct, direct_read);
        run_round(library, library_read);
    }

    const double lib_min = fastest(library.ns_per_read), dir_min = fastest(direct.ns_per_read);
    const double lib_med = median(library.ns_per_read), dir_med = median(direct.ns_per_read);
    std::printf("%d-byte read of channel three under Wine, fastest (median) of %d alternating rounds of %d reads:\n",
        KORVANE_BLOCK_SIZE, kRounds, kReadsPerRound);
    std::printf("  %-40s %8.1f ns/call (%8.1f)\n", library.label, lib_min, lib_med);
    std::printf("  %-40s %8.1f ns/call (%8.1f)\n", direct.label, dir_min, dir_med);
    std::printf("read_channel3 overhead: %.1f ns/call (ratio %.3f); median %.1f ns/call (ratio %.3f); goal <= 5 ns\n",
        lib_min - dir_min, lib_min / dir_min, lib_med - dir_med, lib_med / dir_med);
    std::printf("heap allocations per read: library %.4f, direct %.4f; goal 0\n",
        double(library.allocations) / double(library.reads), double(direct.allocations) / double(direct.reads));
    if (library.failures + direct.failures > 0)
        std::printf("WARNING: %llu library and %llu direct reads failed; the figures time the error path\n",
            static_cast<unsigned long long>(library.failures), static_cast<unsigned long long>(direct.failures));
    return 0;
}
