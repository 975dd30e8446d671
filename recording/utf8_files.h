// SPDX-License-Identifier: MIT
// The tool's file calls, with every name in UTF-8, on both systems. Linux takes a name's bytes as
// they are; Windows' narrow calls would read them in the ANSI code page (é becomes Ã©, 输出 becomes
// ??), so there each call converts the name to UTF-16 and makes the wide call. Results are the C
// calls': 0 (or a file descriptor) on success, -1 with errno set.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::recording::utf8_files {

int open_file(const std::string& name, int flags, int mode = 0666);
int stat_file(const std::string& name, struct stat& status);  // follows links, as stat does
int access_file(const std::string& name, int mode);
// Replaces `to` where it exists, on Windows too (where rename would refuse).
int rename_file(const std::string& from, const std::string& to);
int remove_file(const std::string& name);
// The names in a folder, "." and ".." left out, in the order the system gives them.
int list_folder(const std::string& folder, std::vector<std::string>& names);

// A std::filesystem path of a UTF-8 name, and back (a path made of a std::string takes the ANSI
// code page on Windows).
std::filesystem::path path_of(const std::string& name);
std::string name_of(const std::filesystem::path& path);

// Windows: the arguments of wmain (UTF-16) as UTF-8, for the rest of the program; they live as long
// as the process. Where standard output or error is a console, it takes UTF-8 for the run (so that
// printf's bytes show as the names they are), and gets its code page back at exit.
#if defined(_WIN32)
char** utf8_arguments(int argc, wchar_t** argv);
// A UTF-8 name as UTF-16, for a wide call this file does not wrap.
std::wstring wide_name(const std::string& name);
#endif

}  // namespace korvane::recording::utf8_files
