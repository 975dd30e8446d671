// SPDX-License-Identifier: MIT
// main() of the program's GoogleTest programs: the backend started around the tests (on Qt the
// application object, ended before main returns), the program's resources registered as the
// program's executable has them.
#include <gtest/gtest.h>

#include "KorvaneTestResources.h"
#include "platform/test_driver.h"

int main(int argc, char** argv)
{
    korvane::test_driver::Start(&argc, argv);
    RegisterKorvaneTestResources();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    korvane::test_driver::Finish();
    return result;
}
