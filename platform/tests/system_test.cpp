// SPDX-License-Identifier: MIT
// The system calls of the platform on either backend: the high-resolution counter and its
// replacement, multiply-divide, system metrics, strings, and module loading's failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform.h"

namespace {

// fake_now takes no argument, so a test moves the fake clock by writing this variable.
int64_t g_fake_now = 0;
int64_t fake_now() { return g_fake_now; }

TEST(SystemTest, CounterIsMonotonicAndReplaceable)
{
    int64_t frequency = 0, a = 0, b = 0;
    ASSERT_EQ(QueryPerformanceFrequency(&frequency), TRUE);
    ASSERT_GT(frequency, 0);
    QueryPerformanceCounter(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QueryPerformanceCounter(&b);
    // frequency / 500 is the number of counts in 2 ms, e.g. 2000 at 1,000,000 counts per second.
    // sleep_for may oversleep but not wake early, so only a lower bound is checked.
    EXPECT_GE(b - a, frequency / 500) << "2 ms on the counter";

    SetPerformanceCounterSource(&fake_now, 1000);
    // Set after the source is installed: reading 500 below shows that the query calls the source
    // rather than a value saved at installation.
    g_fake_now = 500;
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    EXPECT_EQ(f.QuadPart, int64_t(1000));
    EXPECT_EQ(t.QuadPart, int64_t(500));
    // A null source brings the built-in counter back. Without this, later tests in the process
    // would still read the fake one.
    SetPerformanceCounterSource(nullptr, 0);
    int64_t restored = 0;
    QueryPerformanceFrequency(&restored);
    EXPECT_EQ(restored, frequency);
    QueryPerformanceCounter(&a);
    // The restored counter carries on from its earlier readings instead of starting again.
    EXPECT_GE(a, b);
}

TEST(SystemTest, MulDivRoundsHalvesAwayFromZero)
{
    // The halves tell rounding from truncation: 343 * 6 = 2058, and 2058 / 4 = 514.5 must give
    // 515, not 514. For -9 / 2 = -4.5, away from zero means -5, where adding a half and flooring
    // would give -4.
    const struct {
        const char* name;
        int number, numerator, denominator, expected;
    } cases[] = {
        {"343*6/4 = 514.5", 343, 6, 4, 515},
        {"173*12/8 = 259.5", 173, 12, 8, 260},
        {"414*6/4 = 621", 414, 6, 4, 621},
        {"187*12/8 = 280.5", 187, 12, 8, 281},
        {"9pt at 96 dpi", 9, 96, 72, 12},
        {"below half", 5, 1, 4, 1},
        {"negative half", -3, 3, 2, -5},
        {"zero divisor", 1, 1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected);
    }
}

TEST(SystemTest, SystemMetrics)
{
    // An index the platform does not know yields 0.
    const struct {
        const char* name;
        int index, value;
    } cases[] = {
        {"SM_CXICON", SM_CXICON, 32},
        {"SM_CYICON", SM_CYICON, 32},
        {"SM_CXSMICON", SM_CXSMICON, 16},
        {"unknown", 9999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetSystemMetrics(c.index), c.value);
    }
}

// Formatting keeps the whole text at any length: shorter than the first formatting buffer (256
// bytes), exactly its size (the terminating NUL then no longer fits), and longer.
TEST(SystemTest, StringsFormatAnyLength)
{
    for (int length : {0, 1, 255, 256, 257, 1000}) {
        SCOPED_TRACE(length);
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        String s;
        s.Format("%s", text.c_str());
        // The size check keeps the unsigned subtraction from wrapping on texts under 8 characters,
        // which would make substr throw.
        const auto end = [](const std::string& t) { return t.substr(t.size() > 8 ? t.size() - 8 : 0); };
        ASSERT_EQ(end(s.str()), end(text));  // where a lost or overwritten last byte shows
        ASSERT_EQ(s.str(), text);
    }
}

TEST(SystemTest, StringsFormatAndLoad)
{
    String s;
    s.Format("Time = %fSec,Speed = %fKBps", 0.5, 1024.0);
    EXPECT_STREQ(s.GetString(), "Time = 0.500000Sec,Speed = 1024.000000KBps");
    const std::string long_text(1000, 'x');
    s.Format("%s|%d", long_text.c_str(), 7);
    // 1000 x's plus "|7" make 1002, so the tail from 998 holds the last two x's and both added
    // characters.
    EXPECT_EQ(s.GetLength(), 1002);
    EXPECT_EQ(s.str().substr(998), std::string("xx|7"));
    RegisterString(7501, "关于 KorvaneTest(&A)...");
    EXPECT_EQ(s.LoadString(7501), TRUE);
    EXPECT_STREQ(s.GetString(), "关于 KorvaneTest(&A)...");
    // No string is registered here under 7502; the failed load must also clear the text left by
    // 7501.
    EXPECT_EQ(s.LoadString(7502), FALSE);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(SystemTest, LoadingFailuresGiveNull)
{
    EXPECT_FALSE(LoadLibraryA("libdoes_not_exist_anywhere.so.9"));
    EXPECT_FALSE(LoadLibraryA(""));
    EXPECT_FALSE(LoadLibraryA(nullptr));
    EXPECT_FALSE(LoadLibraryA("/nonexistent/libx.so"));
    // A null module has to be refused before the lookup: glibc's dlsym takes a null handle as the
    // global scope and would find strlen.
    EXPECT_EQ(GetProcAddress(nullptr, "strlen"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

}  // namespace
