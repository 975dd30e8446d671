// SPDX-License-Identifier: MIT
// main() of the platform's GoogleTest programs, on either backend: the backend starts (Qt's
// application object, which QTest's clicks, keys and waits need) before the first test and ends
// after the last.
#include <gtest/gtest.h>

#include "test_driver.h"

int main(int argc, char** argv)
{
    korvane::test_driver::Start(&argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    korvane::test_driver::Finish();
    return result;
}
