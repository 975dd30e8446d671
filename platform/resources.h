// SPDX-License-Identifier: MIT
// Resources the program registers before InitInstance (dialog templates, strings, icons) and the
// platform's string type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_types.h"

// What a template control becomes. Unscoped so that both PushButton and ControlKind::PushButton work.
enum ControlKind : int {
    PushButton,     // BS_PUSHBUTTON
    DefPushButton,  // BS_DEFPUSHBUTTON: Enter outside any push button sends its id instead of IDOK
    CheckBox,       // BS_CHECKBOX / BS_AUTOCHECKBOX / BS_3STATE..., BS_PUSHLIKE draws it as a push button
    Static,         // text, or a frame (SS_SUNKEN) that a window object may take over
    IconStatic,     // SS_ICON: shows icon iconId at its 32x32 size
    ComboBox,       // CBS_DROPDOWN (editable) or CBS_DROPDOWNLIST
};

// One control of a dialog template, in dialog units.
struct ControlTemplate {
    int id = -1;
    ControlKind kind = Static;
    const char* text = nullptr;  // UTF-8; '&' marks the access key unless SS_NOPREFIX
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int iconId = 0;  // IconStatic only
};

// A dialog template in dialog units. Template order of the controls is the tab order.
struct DialogTemplate {
    int id = 0;
    bool extended = false;
    const char* caption = nullptr;  // UTF-8
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    const char* fontFace = nullptr;  // "宋体" maps to AR PL UMing CN
    int pointSize = 9;
    int weight = 0;  // 0: default (normal)
    bool italic = false;
    int charset = 1;
    std::vector<ControlTemplate> controls;
};

// The 16-colour palette of icon images, index -> 0xRRGGBB (the original platform's default 16-colour
// order, the colours of the VGA palette).
enum IconColour : uint8_t {
    // clang-format off
    IconBlack = 0, IconDarkRed = 1, IconDarkGreen = 2, IconDarkYellow = 3, IconDarkBlue = 4,
    IconDarkMagenta = 5, IconDarkCyan = 6, IconLightGray = 7, IconGray = 8, IconRed = 9,
    IconGreen = 10, IconYellow = 11, IconBlue = 12, IconMagenta = 13, IconCyan = 14, IconWhite = 15,
    // clang-format on
};
extern const uint32_t kIconPalette[16];

struct IconImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // palette indices 0..15, row-major, width*height entries
    std::vector<uint8_t> mask;    // optional: 1 = transparent, same layout; empty = opaque
};
struct IconResource {
    int id = 0;
    std::vector<IconImage> images;  // usually 32x32 and 16x16
};

// Registration copies the data; registering an id again replaces the earlier entry. Safe to call from
// static initialisers of any translation unit.
void RegisterDialogTemplate(const DialogTemplate& tpl);
void RegisterString(int id, const char* utf8);
void RegisterIcon(const IconResource& icon);
const DialogTemplate* FindDialogTemplate(int id);
const IconResource* FindIcon(int id);  // nullptr when missing
const char* FindString(int id);        // nullptr when missing
// The registered ids of each kind, ascending (resource compilers walk them).
std::vector<int> RegisteredDialogTemplates();
std::vector<int> RegisteredStrings();
std::vector<int> RegisteredIcons();

// The version block of the executable: versions "a.b.c.d", language and code page of its one string
// table. Copied at registration.
struct VersionResource {
    std::string fileVersion, productVersion, internalName, originalFilename, productName;
    unsigned language = 0;
    unsigned codePage = 0;
};
void RegisterVersion(const VersionResource& version);
const VersionResource* FindVersion();  // nullptr when none is registered

// The framework's string type: UTF-8 in a std::string.
class String {
public:
    String() = default;
    String(const char* s) : m_str(s ? s : "") {}    // NOLINT: implicit as in the framework
    String(std::string s) : m_str(std::move(s)) {}  // NOLINT

    BOOL LoadString(UINT id);  // FALSE (and empty) when the string table has no such id
    BOOL IsEmpty() const { return m_str.empty(); }
    int GetLength() const { return static_cast<int>(m_str.size()); }
    void Empty() { m_str.clear(); }
    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    operator const char*() const { return m_str.c_str(); }  // NOLINT
    const char* GetString() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }
    String& operator=(const char* s)
    {
        m_str = s ? s : "";
        return *this;
    }
    String& operator+=(const char* s)
    {
        m_str += s ? s : "";
        return *this;
    }
    bool operator==(const char* s) const { return m_str == (s ? s : ""); }

private:
    std::string m_str;
};
