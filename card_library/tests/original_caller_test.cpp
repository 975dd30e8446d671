// SPDX-License-Identifier: MIT
// Korvane.dll as an existing Windows program uses it: loaded by file name
// with LoadLibraryA, entries bound with GetProcAddress by their decorated
// names (through the binding helper) into __stdcall pointers typed the way
// such a caller declares them. Links nothing of ours dynamically (GoogleTest
// and the binding helper are static), so it can be copied into a folder of
// its own; it expects one simulated card (the stand-in libusb0.dll's
// default) with pacing off (KORVANE_SIM_PACING=0).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvane_binding.h"

namespace {

// The caller's own declarations, as in a program written without Korvane.h.
typedef BOOL(__stdcall* PFN_LIBMAIN)(HINSTANCE, DWORD, LPVOID);
typedef int(__stdcall* PFN_NOARGS)(void);
typedef BYTE(__stdcall* PFN_OPEN)(BYTE index);
typedef int(__stdcall* PFN_SETMODE)(int mode);
typedef int(__stdcall* PFN_CHANNEL)(int length, BYTE* buffer);
typedef int(__cdecl* PFN_OPEN_CDECL)(BYTE index);  // the wrong convention, for the control case

constexpr int kCalls = 1000;

// How far ESP moved across `call`: 0 when the callee removed exactly the
// arguments the caller pushed. This file is built with -fno-defer-pop, so
// whatever the caller does to ESP after a call (a pop, or re-reserving its
// outgoing-argument area) is done before ESP is read again.
template <typename Call>
__attribute__((noinline)) ptrdiff_t stack_drift(Call call)
{
    uintptr_t before, after;
    asm volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    call();
    asm volatile("movl %%esp, %0" : "=r"(after) : : "memory");
    return static_cast<ptrdiff_t>(after - before);
}

std::string loader_message(DWORD error)
{
    char text[512] = "";
    FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text, nullptr);
    return text;
}

std::string folder_of(HMODULE module)
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, sizeof path);
    std::string s(path);
    return s.substr(0, s.find_last_of("\\/"));
}

class OriginalCaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = static_cast<HMODULE>(korvane::binding::load_library(KORVANE_LIBRARY_FILE));
        ASSERT_NE(module_, nullptr) << "LoadLibraryA(\"" KORVANE_LIBRARY_FILE "\"): " << loader_message(GetLastError());
    }
    void TearDown() override
    {
        if (module_ != nullptr) korvane::binding::unload_library(module_);
    }
    template <typename Fn>
    Fn entry(const char* decorated)
    {
        return reinterpret_cast<Fn>(korvane::binding::find_entry(module_, decorated));
    }

    HMODULE module_ = nullptr;
};

// The names as an existing program spells them, looked up as it looks them up.
TEST_F(OriginalCaller, EveryDecoratedNameResolves)
{
    for (const char* name : {"_LibMain@12", "_mivra_dll_version@0", "_mivra_init@0", "_mivra_open@4", "_mivra_close@0",
             "_mivra_get_version@0", "_mivra_get_mode@0", "_mivra_set_mode@4", "_mivra_read_channel@8",
             "_mivra_write_channel@8", "_mivra_read_channel3@8"})
        EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
}

TEST_F(OriginalCaller, NamesWithoutTheFullDecorationFindNothing)
{
    for (const char* name : {"mivra_open", "mivra_open@4", "_mivra_open", "LibMain", "DllMain", "mivra_init",
             "mivra_read_channel3", "usb_init"})
        EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
}

// Each entry in turn, 1000 rounds, with the results a connected simulated
// card gives; ESP must come back to where it was around every single call.
TEST_F(OriginalCaller, StackPointerIsTheSameAroundEachOfAThousandCallsOfEveryEntry)
{
    const auto lib_main = entry<PFN_LIBMAIN>("_LibMain@12");
    const auto dll_version = entry<PFN_NOARGS>("_mivra_dll_version@0");
    const auto init = entry<PFN_NOARGS>("_mivra_init@0");
    const auto open = entry<PFN_OPEN>("_mivra_open@4");
    const auto close = entry<PFN_NOARGS>("_mivra_close@0");
    const auto get_version = entry<PFN_NOARGS>("_mivra_get_version@0");
    const auto get_mode = entry<PFN_NOARGS>("_mivra_get_mode@0");
    const auto set_mode = entry<PFN_SETMODE>("_mivra_set_mode@4");
    const auto read_channel = entry<PFN_CHANNEL>("_mivra_read_channel@8");
    const auto write_channel = entry<PFN_CHANNEL>("_mivra_write_channel@8");
    const auto read_channel3 = entry<PFN_CHANNEL>("_mivra_read_channel3@8");
    ASSERT_TRUE(lib_main && dll_version && init && open && close && get_version && get_mode && set_mode &&
                read_channel && write_channel && read_channel3);

    struct Row {
        const char* name;
        int expected;
        int result = 0;
        int wrong_results = 0;
        int drifting_calls = 0;
        ptrdiff_t last_drift = 0;
    };
    BYTE message[] = {3, 0x11, 0x22, 0x33};
    BYTE reply[255];
    BYTE block[512];
    Row rows[] = {{"_mivra_dll_version@0", 17}, {"_LibMain@12", 1}, {"_mivra_init@0", 1}, {"_mivra_open@4", 0},
        {"_mivra_get_version@0", 0x105}, {"_mivra_get_mode@0", 7}, {"_mivra_set_mode@4", 0},
        {"_mivra_write_channel@8", 0}, {"_mivra_read_channel@8", 0}, {"_mivra_read_channel3@8", 0},
        {"_mivra_close@0", 0}};
    for (int round = 0; round < kCalls; ++round) {
        int k = 0;
        auto measure = [&](auto call) {
            Row& row = rows[k++];
            const ptrdiff_t drift = stack_drift([&] { row.result = call(); });
            if (drift != 0) ++row.drifting_calls, row.last_drift = drift;
            if (row.result != row.expected) ++row.wrong_results;
        };
        measure([&] { return dll_version(); });
        measure([&] { return int(lib_main(module_, DLL_THREAD_ATTACH, nullptr)); });
        measure([&] { return init(); });
        measure([&] { return int(open(0)); });
        measure([&] { return get_version(); });
        measure([&] { return get_mode(); });
        measure([&] { return set_mode(round); });
        measure([&] { return write_channel(sizeof message, message); });
        measure([&] { return read_channel(sizeof reply, reply); });
        measure([&] { return read_channel3(sizeof block, block); });
        measure([&] { return close(); });
    }
    for (const Row& row : rows) {
        EXPECT_EQ(row.drifting_calls, 0) << row.name << ": ESP moved by " << row.last_drift << " bytes";
        EXPECT_EQ(row.wrong_results, 0) << row.name << ": last result " << row.result << ", expected " << row.expected;
    }
}

// The measurement itself: a caller that declares the entry cdecl pops the
// argument that the __stdcall entry has already removed, and ESP ends 4
// bytes higher.
TEST_F(OriginalCaller, ACallerOfTheWrongConventionShowsAsDrift)
{
    const auto open = entry<PFN_OPEN_CDECL>("_mivra_open@4");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(stack_drift([&] { open(200); }), 4);
}

TEST(Loading, KorvaneAndLibusb0ComeFromTheCallersFolder)
{
    const HMODULE korvane = LoadLibraryA("Korvane.dll");
    ASSERT_NE(korvane, nullptr) << loader_message(GetLastError());
    const HMODULE usb = GetModuleHandleA("libusb0.dll");
    ASSERT_NE(usb, nullptr) << "Korvane.dll loaded without libusb0.dll";
    const std::string caller = folder_of(nullptr);
    EXPECT_EQ(folder_of(korvane), caller);
    EXPECT_EQ(folder_of(usb), caller);
    FreeLibrary(korvane);
    EXPECT_EQ(GetModuleHandleA("Korvane.dll"), nullptr);
}

// Run in a folder that has Korvane.dll but no libusb0.dll anywhere on the
// search path: the loader refuses the library and says why.
TEST(Loading, WithoutLibusb0TheLoaderRefusesKorvane)
{
    SetLastError(0);
    const HMODULE korvane = LoadLibraryA("Korvane.dll");
    const DWORD error = GetLastError();
    EXPECT_EQ(korvane, nullptr);
    EXPECT_EQ(error, DWORD(ERROR_MOD_NOT_FOUND)) << loader_message(error);
    EXPECT_FALSE(loader_message(error).empty());
    std::printf("LoadLibraryA(\"Korvane.dll\") failed with error %lu: %s", error, loader_message(error).c_str());
    EXPECT_EQ(GetModuleHandleA("Korvane.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("libusb0.dll"), nullptr);
}

}  // namespace
