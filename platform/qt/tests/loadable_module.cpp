// SPDX-License-Identifier: MIT
// A module for the loading tests.
extern "C" __attribute__((visibility("default"))) int platform_test_module_answer() { return 42; }
