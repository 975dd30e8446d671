// SPDX-License-Identifier: MIT
// The program's entry point: the platform's entry routine runs the registered application object.
#include "../window.h"

int main(int argc, char** argv) { return PlatformMain(argc, argv); }
