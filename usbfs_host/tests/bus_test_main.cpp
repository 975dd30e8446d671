// SPDX-License-Identifier: MIT
// main() of the GoogleTest programs that run inside korvane_usbfs_host (bus_test.h).
#include <gtest/gtest.h>

#include <cstdio>

#include "KorvaneTestResources.h"
#include "platform/TestDriver.h"

// Without a name of its own the application is named after the executable, as are its message boxes.
static WinApp g_testApp(nullptr);

int main(int argc, char** argv)
{
    test_driver::Start(&argc, argv);
    RegisterKorvaneTestResources();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // CTest names the tests that fit each bus: a filter that names none (a test renamed, a typo)
    // must not pass as a run of nothing.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "%s: no test matches the filter\n", argv[0]);
        result = 1;
    }
    test_driver::Finish();
    return result;
}
