// SPDX-License-Identifier: MIT
// The file calls on UTF-8 names: as they are on Linux, converted to UTF-16 for Windows' wide calls.
#include "utf8_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace korvane::recording::utf8_files {

#if defined(_WIN32)
// Sizes the buffer without asking first: UTF-16 never needs more units than UTF-8 has bytes (é is
// 2 bytes and 1 unit, a 4-byte character 2 units).
std::wstring wide_name(const std::string& name)
{
    std::wstring text(name.size(), L'\0');
    // Trims the buffer to the units written; a conversion that returns 0 leaves an empty name.
    text.resize(MultiByteToWideChar(
        CP_UTF8, 0, name.data(), static_cast<int>(name.size()), text.data(), static_cast<int>(text.size())));
    return text;
}

namespace {

std::string utf8(const wchar_t* text)
{
    // With length -1 the size includes the terminating NUL, so é gives 3 and the string below gets
    // 2 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    // The NUL lands on the string's own terminator. After a failed sizing call the size is 0 and
    // nothing is written.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Turns the last Windows error into errno and returns -1, so a caller can return the result
// directly. It must run before another system call replaces that error.
int failed_with_last_error()
{
    const DWORD error = GetLastError();
    // A move to another volume arrives here as EXDEV, as from Linux's rename, because rename_file
    // does not allow MoveFileExW to copy. Errors not listed become EIO.
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND     ? ENOENT
            : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
            : error == ERROR_NOT_SAME_DEVICE                                   ? EXDEV
                                                                               : EIO;
    return -1;
}

// Kept in a global because an atexit handler takes no arguments.
UINT g_console_code_page = 0;

void restore_console() { SetConsoleOutputCP(g_console_code_page); }

// GetConsoleMode succeeds only on a console handle, so a file or a pipe gives false.
bool is_console(DWORD which)
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

// The flags pass through unchanged, so the choice between text and binary mode stays with the
// caller.
int open_file(const std::string& name, int flags, int mode) { return _wopen(wide_name(name).c_str(), flags, mode); }

int stat_file(const std::string& name, struct stat& status)
{
    struct _stat64 wide_status;
    if (_wstat64(wide_name(name).c_str(), &wide_status) != 0) return -1;
    // Only mode, size and modification time are filled in below; the other fields read as zero on
    // Windows.
    status = {};
    status.st_mode = wide_status.st_mode;
    status.st_size = static_cast<off_t>(wide_status.st_size);
    status.st_mtime = wide_status.st_mtime;
    return 0;
}

int access_file(const std::string& name, int mode) { return _waccess(wide_name(name).c_str(), mode); }

int rename_file(const std::string& from, const std::string& to)
{
    return MoveFileExW(wide_name(from).c_str(), wide_name(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : failed_with_last_error();
}

int remove_file(const std::string& name) { return _wunlink(wide_name(name).c_str()); }

// Appends to names without clearing it. The search call already returns the first entry, hence the
// loop that tests at its end.
int list_folder(const std::string& folder, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide_name(folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return failed_with_last_error();
    do {
        const std::string name = utf8(entry.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return 0;
}

std::filesystem::path path_of(const std::string& name) { return std::filesystem::path(wide_name(name)); }

std::string name_of(const std::filesystem::path& path) { return utf8(path.c_str()); }

char** utf8_arguments(int argc, wchar_t** argv)
{
    // Static, so the returned pointers stay valid after the call.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    for (int i = 0; i < argc; ++i) texts.push_back(utf8(argv[i]));
    // Pointers are taken only once all the texts are in: a growing vector moves its strings, and a
    // short string's bytes move with it.
    for (std::string& text : texts) pointers.push_back(text.data());
    // Keeps the rule that argv[argc] is null.
    pointers.push_back(nullptr);
    // A console shows bytes in its output code page; redirected output gets the UTF-8 bytes as they are.
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        g_console_code_page = GetConsoleOutputCP();
        // The restore is registered only when the code page really changed, and after the old one
        // was saved above.
        if (g_console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console);
    }
    return pointers.data();
}

#else

int open_file(const std::string& name, int flags, int mode) { return ::open(name.c_str(), flags, mode); }

int stat_file(const std::string& name, struct stat& status) { return ::stat(name.c_str(), &status); }

int access_file(const std::string& name, int mode) { return ::access(name.c_str(), mode); }

// rename replaces an existing target by itself, so no flag is needed here.
int rename_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

int remove_file(const std::string& name) { return ::unlink(name.c_str()); }

int list_folder(const std::string& folder, std::vector<std::string>& names)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing) return -1;
    while (const dirent* entry = readdir(listing)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return 0;
}

std::filesystem::path path_of(const std::string& name) { return name; }

std::string name_of(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace korvane::recording::utf8_files
