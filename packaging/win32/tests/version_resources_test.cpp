// SPDX-License-Identifier: MIT
// The version block and the manifest of each binary we ship, read back as Windows reads them
// (GetFileVersionInfoW, VerQueryValueW; the manifest as the module's resource 1 of type 24): what
// Explorer's Details tab and Task Manager show, and what the loader applies at start.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BinaryCase {
    const wchar_t* file;
    const wchar_t* version;  // FileVersion and ProductVersion, and the fixed block's numbers
    const wchar_t* product_name;
    const wchar_t* block;  // the string table's language and code page
    DWORD file_type;
};

// clang-format off
const BinaryCase kBinaries[] = {
    {KORVANE_TEST_EXE, L"1.0.0.1", L"KorvaneTest 应用程序", L"080404B0", VFT_APP},
    {KORVANE_DLL, KORVANE_VERSION, L"Korvane", L"040904B0", VFT_DLL},
    {KORVANE_CLI_EXE, KORVANE_VERSION, L"Korvane", L"040904B0", VFT_APP},
    {KORVANE_LIBUSB0_DLL, KORVANE_VERSION, L"Korvane", L"040904B0", VFT_DLL},
};
// clang-format on

std::wstring value(std::vector<char>& info, const std::wstring& block, const wchar_t* name)
{
    void* text = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\" + block + L"\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &text, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(text);
}

std::string narrow(const std::wstring& text)
{
    std::string out(text.size() * 4, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
        static_cast<int>(out.size()), nullptr, nullptr));
    return out;
}

std::wstring numbers(DWORD high, DWORD low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low)) +
           L"." + std::to_wstring(LOWORD(low));
}

TEST(VersionResources, EveryBinaryNamesItsMakerProductAndVersion)
{
    for (const BinaryCase& c : kBinaries) {
        SCOPED_TRACE(narrow(c.file));
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(c.file, &handle);
        ASSERT_GT(size, 0u) << "no version block, error " << GetLastError();
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(c.file, 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(narrow(numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS)), narrow(c.version));
        EXPECT_EQ(narrow(numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS)), narrow(c.version));
        EXPECT_EQ(fixed->dwFileType, c.file_type);

        EXPECT_EQ(narrow(value(info, c.block, L"FileVersion")), narrow(c.version));
        EXPECT_EQ(narrow(value(info, c.block, L"ProductVersion")), narrow(c.version));
        EXPECT_EQ(narrow(value(info, c.block, L"ProductName")), narrow(c.product_name));
        EXPECT_EQ(narrow(value(info, c.block, L"CompanyName")), "The Korvane developers");
        EXPECT_NE(value(info, c.block, L"LegalCopyright").find(L"The Korvane developers"), std::wstring::npos);
        EXPECT_FALSE(value(info, c.block, L"FileDescription").empty());
        // The original file name is the binary's own, whatever the case of its letters.
        const std::wstring file = c.file, original = value(info, c.block, L"OriginalFilename");
        EXPECT_EQ(CompareStringOrdinal(file.c_str() + file.rfind(L'/') + 1, -1, original.c_str(), -1, TRUE), CSTR_EQUAL)
            << narrow(original);
    }
}

// The executables run as the user (no elevation), on the Windows versions they were built for,
// with themed controls and aware of the system's DPI; a DLL carries no manifest of its own.
TEST(VersionResources, ExecutablesCarryTheManifest)
{
    for (const BinaryCase& c : kBinaries) {
        SCOPED_TRACE(narrow(c.file));
        const HMODULE module = LoadLibraryExW(c.file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << GetLastError();
        const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        std::string manifest;
        if (found)
            manifest.assign(
                static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
        FreeLibrary(module);
        if (c.file_type == VFT_DLL) {
            EXPECT_TRUE(manifest.empty());
            continue;
        }
        for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"",
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
                 "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
                 "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">true</dpiAware>"})
            EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
