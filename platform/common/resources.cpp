// SPDX-License-Identifier: MIT
// Resource tables (templates, strings, icons) and the string type.
#include "../resources.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>

#include "backend.h"

// Keeps dialog templates, strings and icons in one map per kind, keyed by id, plus a single
// version record. The Register functions copy their argument in, and a second registration under
// the same id replaces the first. The Find functions return pointers into that storage, or null
// for an id that was not registered. String::LoadString reads through the string table, while
// String::Format works on its own text only.
const uint32_t kIconPalette[16] = {
    // clang-format off
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    // clang-format on
};

namespace {

// Function-local statics: registration runs from static initialisers in other translation units.
std::map<int, DialogTemplate>& Dialogs()
{
    static std::map<int, DialogTemplate> table;
    return table;
}
std::map<int, std::string>& Strings()
{
    static std::map<int, std::string> table;
    return table;
}
std::map<int, IconResource>& Icons()
{
    static std::map<int, IconResource> table;
    return table;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate& tpl) { Dialogs()[tpl.id] = tpl; }
void RegisterString(int id, const char* utf8) { Strings()[id] = utf8 ? utf8 : ""; }
void RegisterIcon(const IconResource& icon)
{
    // The map node stays put, so a pointer from FindIcon survives a replacement and then shows the
    // new icon. That same address is the handle passed to the backend, which must drop its cached
    // image before the contents change.
    IconResource& slot = Icons()[icon.id];
    korvane::platform::ForgetCachedIcon(&slot);
    slot = icon;
}

const DialogTemplate* FindDialogTemplate(int id)
{
    auto it = Dialogs().find(id);
    return it == Dialogs().end() ? nullptr : &it->second;
}
const IconResource* FindIcon(int id)
{
    auto it = Icons().find(id);
    return it == Icons().end() ? nullptr : &it->second;
}
const char* FindString(int id)
{
    auto it = Strings().find(id);
    return it == Strings().end() ? nullptr : it->second.c_str();
}

namespace {
// The ids come out in ascending order, because std::map iterates by key.
template <class Table>
std::vector<int> IdsOf(const Table& table)
{
    std::vector<int> ids;
    for (const auto& entry : table) ids.push_back(entry.first);
    return ids;
}
std::unique_ptr<VersionResource>& Version()
{
    static std::unique_ptr<VersionResource> version;
    return version;
}
}  // namespace

std::vector<int> RegisteredDialogTemplates() { return IdsOf(Dialogs()); }
std::vector<int> RegisteredStrings() { return IdsOf(Strings()); }
std::vector<int> RegisteredIcons() { return IdsOf(Icons()); }
void RegisterVersion(const VersionResource& version) { Version() = std::make_unique<VersionResource>(version); }
// Null until RegisterVersion has run; a later registration frees the record an earlier pointer
// refers to.
const VersionResource* FindVersion() { return Version().get(); }

BOOL String::LoadString(UINT id)
{
    // A string registered as empty still returns true; only a missing id returns false, and it
    // clears the old text.
    const char* s = FindString(static_cast<int>(id));
    m_str = s ? s : "";
    return s != nullptr;
}

void String::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        m_str.clear();
    } else if (static_cast<size_t>(n) < sizeof small) {
        m_str.assign(small, static_cast<size_t>(n));
    } else {
        // n excludes the terminator: 255 characters still fit in small, 256 come here. The second
        // pass writes n + 1 bytes, the last being the zero on the string's own terminator.
        m_str.resize(static_cast<size_t>(n));
        vsnprintf(m_str.data(), static_cast<size_t>(n) + 1, fmt, copy);
    }
    va_end(copy);
}
