// SPDX-License-Identifier: MIT
// What the library adds to one 512-byte read of channel three: the entry
// called through a pointer resolved by name, as the test program calls it,
// against usb_bulk_read called directly on a second card of the same virtual
// bus (logging and pacing off). Also counts heap allocations per read.
//
// This folder depends on the built libKorvane (loaded at run time), the virtual USB layer (virtual_usb/) and Google Benchmark only.
#include <benchmark/benchmark.h>
#include <usb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Korvane.h"
#include "korvane_binding.h"
#include "korvane_wire.h"
#include "two_cards.h"
#include "vusb_control.h"

// Every heap allocation in the process goes through these, so a read that
// allocates anywhere (library, USB layer, C++ runtime) shows in the count.
// AddressSanitizer owns malloc in a sanitizer build, so counting is off there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountingAllocations = false;
static uint64_t allocations() { return 0; }
#else
constexpr bool kCountingAllocations = true;
static std::atomic<uint64_t> g_allocations{0};
static uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
void* memalign(size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

struct Setup {
    korvane_channel_fn read_channel3 = nullptr;
    usb_dev_handle* direct = nullptr;
    std::string error;
} g_setup;

bool set_up()
{
    add_two_bench_cards();

    // Loaded for the whole run.
    static korvane::binding::Library library(KORVANE_LIBRARY_PATH);
    if (!library.load(&g_setup.error)) return false;
    const korvane::binding::EntryPoints& k = library.entries();
    g_setup.read_channel3 = k.mivra_read_channel3;
    if (k.mivra_init() != 2 || k.mivra_open(0) != 0) {
        g_setup.error = "libKorvane did not find and open the first card";
        return false;
    }

    usb_find_busses();
    usb_find_devices();
    if ((g_setup.direct = open_second_card()) == nullptr) {
        g_setup.error = "the direct path could not open the second card";
        return false;
    }
    return true;
}

// One block for both paths: where a buffer sits (its alignment, its cache
// lines) moves the cost of filling it by more than the few ns looked for.
alignas(64) uint8_t g_block[KORVANE_BLOCK_SIZE];

void report_allocations_and_failures(benchmark::State& state, uint64_t allocations_before, int64_t failures)
{
    const double reads = double(state.iterations());
    state.counters["allocs_per_read"] = double(allocations() - allocations_before) / reads;
    state.counters["failed_reads"] = double(failures);
}

void BM_LibraryReadChannel3(benchmark::State& state)
{
    uint8_t* const block = g_block;
    const korvane_channel_fn read_channel3 = g_setup.read_channel3;
    int64_t failures = 0;
    const uint64_t before = allocations();
    for (auto _ : state) {
        failures += read_channel3(KORVANE_BLOCK_SIZE, block);
        benchmark::ClobberMemory();
    }
    report_allocations_and_failures(state, before, failures);
}

void BM_DirectUsbBulkRead(benchmark::State& state)
{
    char* const block = reinterpret_cast<char*>(g_block);
    usb_dev_handle* const handle = g_setup.direct;
    int64_t failures = 0;
    const uint64_t before = allocations();
    for (auto _ : state) {
        failures += usb_bulk_read(handle, KORVANE_ENDPOINT_DATA, block, KORVANE_BLOCK_SIZE, KORVANE_TIMEOUT_MS) < 0;
        benchmark::ClobberMemory();
    }
    report_allocations_and_failures(state, before, failures);
}

// Keeps every repetition's figures for the summary after the run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        std::vector<double> ns_per_read;
        double allocs_per_read = 0;
        double failed_reads = 0;
    };
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figures& f = figures[run.run_name.function_name];
            f.ns_per_read.push_back(run.GetAdjustedRealTime());  // time unit is ns
            auto counter = [&](const char* name) {
                const auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            f.allocs_per_read = std::max(f.allocs_per_read, counter("allocs_per_read"));
            f.failed_reads += counter("failed_reads");
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// The two are registered in alternating rounds, so that a slow spell of a
// shared machine falls on both rather than on one.
constexpr int kRounds = 15;
constexpr double kSecondsPerRound = 0.1;

int main(int argc, char** argv)
{
    const uint64_t allocations_at_start = allocations();
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        std::fprintf(stderr, "set-up failed: %s\n", g_setup.error.c_str());
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_DirectUsbBulkRead", BM_DirectUsbBulkRead)
            ->MinTime(kSecondsPerRound)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark("BM_LibraryReadChannel3", BM_LibraryReadChannel3)
            ->MinTime(kSecondsPerRound)
            ->Unit(benchmark::kNanosecond);
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto library = reporter.figures.find("BM_LibraryReadChannel3");
    const auto direct = reporter.figures.find("BM_DirectUsbBulkRead");
    if (library == reporter.figures.end() || direct == reporter.figures.end()) return 0;  // filtered run

    const double lib_min = fastest(library->second.ns_per_read), dir_min = fastest(direct->second.ns_per_read);
    const double lib_med = median(library->second.ns_per_read), dir_med = median(direct->second.ns_per_read);
    std::printf("\n%d-byte read of channel three, fastest (median) of %zu alternating rounds:\n", KORVANE_BLOCK_SIZE,
        library->second.ns_per_read.size());
    std::printf("  mivra_read_channel3 via pointer: %8.1f ns/call (%8.1f)\n", lib_min, lib_med);
    std::printf("  usb_bulk_read direct:            %8.1f ns/call (%8.1f)\n", dir_min, dir_med);
    std::printf("read_channel3 overhead: %.1f ns/call (ratio %.3f); median %.1f ns/call (ratio %.3f); goal <= 5 ns\n",
        lib_min - dir_min, lib_min / dir_min, lib_med - dir_med, lib_med / dir_med);
    if (kCountingAllocations)
        std::printf("heap allocations per read: library %.4f, direct %.4f; goal 0 "
                    "(the counter saw %llu allocations in the whole run)\n",
            library->second.allocs_per_read, direct->second.allocs_per_read,
            static_cast<unsigned long long>(allocations() - allocations_at_start));
    else
        std::printf("heap allocations per read: not counted in a sanitizer build\n");
    if (library->second.failed_reads + direct->second.failed_reads > 0)
        std::printf("WARNING: %.0f library and %.0f direct reads failed; the figures time the error path\n",
            library->second.failed_reads, direct->second.failed_reads);
    return 0;
}
