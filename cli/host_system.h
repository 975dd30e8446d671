// SPDX-License-Identifier: MIT
// What the tool needs from the operating system beyond standard C++: the one place where Linux and
// Windows differ (host_system.cpp).
#pragma once

#include <csignal>
#include <string>

namespace korvane::cli {

// SIGINT, SIGTERM and SIGHUP (where there is one) stop a recording after the block under way instead
// of ending the process: from catch_stop_signals() on, stop_signal() is 0 or the signal that came.
// The commands that write a file (read, plot, stream) catch them before they open it.
// A blocked transfer or write still finishes (the handler restarts system calls).
void catch_stop_signals();
extern volatile std::sig_atomic_t g_stop_signal;
inline int stop_signal() { return g_stop_signal; }

// True when standard error is a terminal, so progress lines may overwrite each other.
bool stderr_is_terminal();

// Why the attached cards cannot be opened by this user, as one sentence naming each device node and the
// fix; empty when every card's node is readable and writable (or the platform has no such nodes).
std::string card_access_problem();

}  // namespace korvane::cli
