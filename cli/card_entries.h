// SPDX-License-Identifier: MIT
// The card library's entries that the tool calls, bound at run time by their exported names, as the
// test program binds them: the library is loaded by its file name and each entry found through
// korvane_entry_name(), so one binding serves the ELF names and the decorated Windows names alike.
#pragma once

#include <string>

#include "Korvane.h"

namespace korvane_cli {

using korvane_value_fn = int32_t(KORVANE_CALL*)(void);

struct card_entries {
    korvane_value_fn dll_version = nullptr;
    korvane_init_fn init = nullptr;
    korvane_open_fn open = nullptr;
    korvane_close_fn close = nullptr;
    korvane_value_fn get_version = nullptr;
    korvane_value_fn get_mode = nullptr;
    korvane_channel_fn read_channel = nullptr;
    korvane_write_fn write_channel = nullptr;
    korvane_channel_fn read_channel3 = nullptr;
};

// Loads KORVANE_LIBRARY_FILE and binds every entry above; false with the reason when the library or
// an entry is missing. The library stays loaded to the end of the process.
bool bind_card_library(card_entries& entries, std::string& error);

}  // namespace korvane_cli
