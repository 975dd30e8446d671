// SPDX-License-Identifier: MIT
// korvane_usbfs_host, installed as korvane-sim (see usbfs_host.h): its usage, its options and the
// run's top level.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "run_command.h"
#include "simulator_options.h"
#include "usbfs_bus.h"

namespace {

using korvane::usbfs_host::BusOptions;

// The name the program was started by: korvane_usbfs_host in the build tree, korvane-sim installed.
const char* program_name = "korvane-sim";

// The caller picks the stream: help() passes stdout because the text was asked for, while the
// error paths in main pass stderr, so the command's own output is not mixed with a complaint.
void usage(FILE* to)
{
    // `%*s` prints an empty string padded to the length of the program's name, which lines the
    // second row of options up under the first: 11 spaces for "korvane-sim", after the 7 that
    // match "usage: ".
    std::fprintf(to,
        "usage: %s [--cards N] [--other-devices M] [--pattern counter|sine] [--pacing]\n"
        "       %*s [--idle-limit SECONDS] [--drop-in] -- COMMAND [ARG...]\n"
        "       %s --help | --version\n",
        program_name, static_cast<int>(std::strlen(program_name)), "", program_name);
}

void help()
{
    usage(stdout);
    std::printf("\nRuns COMMAND with simulated Korvane cards (USB 0426:1000) plugged in, as a normal user.\n"
                "By default the cards sit behind the real libusb 0.1 on a usbfs emulated by umockdev;\n"
                "with --drop-in COMMAND gets the drop-in libusb-0.1.so.4 over a virtual bus instead.\n"
                "\n"
                "  --cards N          simulated cards on the bus, 0 to 100 (default 1)\n"
                "  --other-devices M  other USB devices ahead of the cards, 0 to 100 (default 0; usbfs only)\n"
                "  --pattern KIND     channel three's signal: sine (default) or counter (usbfs only)\n"
                "  --pacing           deliver blocks at USB 2.0 high-speed pace, each card at its own\n"
                "  --idle-limit S     drop a control client that sends no whole line for S seconds (default 10)\n"
                "  --drop-in          use the drop-in libusb instead of emulated usbfs\n"
                "  --help             show this help and exit\n"
                "  --version          show the version and exit\n"
                "\nOnly the user who runs %s (and root) may connect to the bus: its folder\n"
                "$UMOCKDEV_DIR, which holds the device nodes and the control socket\n"
                "$KORVANE_USBFS_CONTROL, is mode 0700 and its sockets 0600, whatever the umask.\n"
                "The exit status is COMMAND's (128 + the signal if it was killed); if %s\n"
                "itself is killed, COMMAND is stopped and the bus removed.\n",
        program_name, program_name);
}

// Accepts a whole decimal number from 0 to 100 and writes `out` only on success, so a rejected
// value leaves the default in place.
bool parse_count(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The empty string needs its own test, since strtol then stops at the terminator and `*end`
    // looks like a full parse. `*end` rejects "3x", and a number too large for long comes back as
    // LONG_MAX, which the upper bound refuses.
    if (!text[0] || *end || value < 0 || value > 100) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Keeps the part after the last slash, so "/usr/bin/korvane-sim" becomes "korvane-sim". An
    // empty or absent argv[0] leaves the default name.
    if (argc > 0 && argv[0][0]) program_name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    BusOptions options;
    bool drop_in = false;
    std::chrono::milliseconds idle_limit = korvane::usbfs_host::kDefaultIdleLimit;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Stepping past "--" here leaves i at the command's first word; later words, even
        // "--help", belong to the command.
        if (arg == "--") {
            ++i;
            break;
        }
        if (korvane::usbfs_host::answer_help_or_version(argv[i], program_name, help)) return 0;
        if (arg == "--drop-in") {
            drop_in = true;
            continue;
        }
        // A missing or bad count falls through to read_shared_option, which does not know this
        // option either, and so ends in the usage error.
        if (arg == "--cards" && i + 1 < argc && parse_count(argv[i + 1], options.cards)) {
            ++i;
        } else if (arg == "--other-devices" && i + 1 < argc && parse_count(argv[i + 1], options.other_devices)) {
            ++i;
        } else if (!korvane::usbfs_host::read_shared_option(
                       argc, argv, i, options.signal, options.pacing, idle_limit)) {
            usage(stderr);
            return 2;
        }
    }
    // Catches both a command line without "--" and one where nothing follows it.
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    // On success this call does not return, because the command replaces the process.
    if (drop_in) return korvane::usbfs_host::run_drop_in(options, argv + i, program_name);
    try {
        return korvane::usbfs_host::run_on_usbfs(options, idle_limit, argv + i, program_name);
    } catch (const std::exception& e) {
        // 125 marks a failure of the host itself, such as a bus that cannot be built, apart from
        // the 127 run_on_usbfs returns when the command cannot be started.
        std::fprintf(stderr, "%s: %s\n", program_name, e.what());
        return 125;
    }
}
