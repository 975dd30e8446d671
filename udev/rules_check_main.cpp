// SPDX-License-Identifier: MIT
// udev_rules_check FILE...: prints "FILE:LINE: problem" for every problem
// and exits 1 if there was any (2 if a file cannot be read).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "rules_check.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: udev_rules_check FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        std::ostringstream text;
        text << file.rdbuf();
        for (const korvane::udev::Problem& problem : korvane::udev::check(text.str())) {
            std::printf("%s:%d: %s\n", argv[i], problem.line, problem.message.c_str());
            status = 1;
        }
    }
    return status;
}
