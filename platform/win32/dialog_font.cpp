// SPDX-License-Identifier: MIT
// The dialog font a template names, kept only when it can show the template's texts: where the face
// is missing, GDI hands over another one (on a plain Wine prefix 宋体 becomes DejaVu Sans, which has
// no Chinese), and every label shows boxes. The check is by glyphs, not by name: the font GDI really
// gives for the template's face must have a glyph for every character of the dialog's caption and
// control texts. Otherwise the first face of a short list of CJK faces that passes the same check
// replaces it in a copy of the template, before the dialog manager measures anything.
#include "win32.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace korvane::platform {

namespace {

// Faces with the Chinese of simplified Chinese texts, Windows's first, then those of Linux
// distributions (which Wine sees through fontconfig).
const wchar_t* const kCjkFaces[] = {
    // clang-format off
    L"SimSun",          L"NSimSun",        L"Microsoft YaHei", L"AR PL UMing CN", L"AR PL UKai CN",
    L"Noto Sans CJK SC", L"Noto Serif CJK SC", L"WenQuanYi Zen Hei", L"WenQuanYi Micro Hei", L"Droid Sans Fallback",
    // clang-format on
};

// A dialog template in memory (DLGTEMPLATE or DLGTEMPLATEEX), read far enough to find its font and
// its texts. Offsets are in bytes from the start; all fields are 16-bit aligned.
class TemplateReader {
public:
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Reads the header and the items; false when the template is malformed or names no font.
    bool read()
    {
        extended_ = word(0) == 1 && word(2) == 0xFFFF;
        size_t at = extended_ ? 16 : 8;  // the style fields, before the item count
        style_ = dword(extended_ ? 12 : 0);
        const unsigned items = word(at);
        at += 2 + 8;              // count, x, y, cx, cy
        at = skip_sz_or_ord(at);  // menu
        at = skip_sz_or_ord(at);  // class
        at = text(at);            // caption
        if (!(style_ & DS_SETFONT) || at == 0) return false;
        point_size_ = word(at);
        at += 2;
        if (extended_) {
            weight_ = word(at);
            italic_ = byte(at + 2);
            charset_ = byte(at + 3);
            at += 4;
        }
        face_at_ = at;
        face_ = string(at);
        at += (face_.size() + 1) * 2;
        items_at_ = align4(at);
        at = items_at_;
        for (unsigned i = 0; i < items && at != 0; ++i) {
            at = align4(at) + (extended_ ? 24 : 18);  // the fixed part, up to the class
            at = skip_sz_or_ord(at);
            at = text(at);  // the title
            if (at == 0 || at + 2 > size_) return false;
            at += 2 + word(at);  // the creation data, its size first
        }
        return at != 0 && at <= size_;
    }

    const std::wstring& face() const { return face_; }
    const std::wstring& texts() const { return texts_; }
    bool extended() const { return extended_; }

    LOGFONTW font(const wchar_t* face, WinHDC dc) const
    {
        LOGFONTW font{};
        font.lfHeight = -MulDiv(point_size_, GetDeviceCaps(dc, LOGPIXELSY), 72);
        font.lfWeight = weight_;
        font.lfItalic = italic_;
        font.lfCharSet = static_cast<WinBYTE>(extended_ ? charset_ : DEFAULT_CHARSET);
        wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
        return font;
    }

    // The template with another face name; the items keep their 32-bit alignment.
    std::vector<uint8_t> with_face(const wchar_t* face) const
    {
        std::vector<uint8_t> out(data_, data_ + face_at_);
        const auto* bytes = reinterpret_cast<const uint8_t*>(face);
        out.insert(out.end(), bytes, bytes + (wcslen(face) + 1) * 2);
        out.resize(align4(out.size()), 0);
        out.insert(out.end(), data_ + items_at_, data_ + size_);
        return out;
    }

private:
    static size_t align4(size_t at) { return (at + 3) & ~size_t{3}; }
    unsigned byte(size_t at) const { return at < size_ ? data_[at] : 0; }
    unsigned word(size_t at) const { return byte(at) | byte(at + 1) << 8; }
    uint32_t dword(size_t at) const { return word(at) | static_cast<uint32_t>(word(at + 2)) << 16; }
    std::wstring string(size_t at) const
    {
        std::wstring s;
        for (; at + 2 <= size_ && word(at) != 0; at += 2) s += static_cast<wchar_t>(word(at));
        return s;
    }
    // Past a field that is empty (0), an ordinal (0xFFFF, n) or a string; 0 past the end.
    size_t skip_sz_or_ord(size_t at) const
    {
        if (at + 2 > size_) return 0;
        if (word(at) == 0) return at + 2;
        if (word(at) == 0xFFFF) return at + 4;
        return at + (string(at).size() + 1) * 2;
    }
    // The same for a caption or title, whose text joins the texts to be shown.
    size_t text(size_t at)
    {
        if (at != 0 && at + 2 <= size_ && word(at) != 0 && word(at) != 0xFFFF) texts_ += string(at);
        return at == 0 ? 0 : skip_sz_or_ord(at);
    }

    const uint8_t* data_;
    size_t size_;
    bool extended_ = false;
    uint32_t style_ = 0;
    unsigned point_size_ = 0, weight_ = 0, italic_ = 0, charset_ = 0;
    size_t face_at_ = 0, items_at_ = 0;
    std::wstring face_, texts_;
};

// The characters of a text that are drawn: control characters and the access key's '&' aside.
std::wstring drawn(const std::wstring& text)
{
    std::wstring shown;
    for (wchar_t c : text) {
        if (c >= 0x20 && c != L'&') shown += c;
    }
    return shown;
}

// Whether the font GDI gives for `logical` has a glyph for every character of `shown`.
bool shows_text(const LOGFONTW& logical, const std::wstring& shown, WinHDC dc)
{
    HFONT font = CreateFontIndirectW(&logical);
    if (!font) return false;
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WinWORD> glyphs(shown.size() + 1);
    const bool all = GetGlyphIndicesW(dc, shown.c_str(), static_cast<int>(shown.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) == static_cast<WinDWORD>(shown.size()) &&
                     std::none_of(glyphs.begin(), glyphs.begin() + shown.size(), [](WinWORD g) { return g == 0xFFFF; });
    SelectObject(dc, old);
    DeleteObject(font);
    return all;
}

// The first face of the list whose font, otherwise as `logical`, shows `shown`; nullptr when none does.
const wchar_t* fallback_face(LOGFONTW logical, const std::wstring& shown, WinHDC dc)
{
    for (const wchar_t* face : kCjkFaces) {
        wcsncpy(logical.lfFaceName, face, LF_FACESIZE - 1);
        if (shows_text(logical, shown, dc)) return face;
    }
    return nullptr;
}

// One line where a Windows program can leave one: the debugger's output, and standard error when
// the program has one (started from a console, or under Wine from a terminal).
void report_line(const std::wstring& line)
{
    OutputDebugStringW((line + L"\n").c_str());
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    const std::string utf8 = narrow(line.c_str()) + "\n";
    WinDWORD written = 0;
    WriteFile(error, utf8.data(), static_cast<WinDWORD>(utf8.size()), &written, nullptr);
}

std::wstring program_name()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<uint8_t> dialog_template_with_present_font(const void* resource, size_t size)
{
    TemplateReader reader(static_cast<const uint8_t*>(resource), size);
    if (!resource || !reader.read()) return {};
    WinHDC dc = GetDC(nullptr);
    std::vector<uint8_t> replaced;
    const std::wstring shown = drawn(reader.texts());
    const LOGFONTW named = reader.font(reader.face().c_str(), dc);
    if (!shows_text(named, shown, dc)) {
        const wchar_t* chosen = fallback_face(named, shown, dc);
        if (chosen) replaced = reader.with_face(chosen);
        report_line(program_name() + L": the dialog font " + reader.face() + L" cannot show the dialog's texts; " +
                    (chosen ? std::wstring(L"using ") + chosen : std::wstring(L"no Chinese font was found")));
    }
    ReleaseDC(nullptr, dc);
    return replaced;
}

HFONT font_showing_text(HFONT font, const std::wstring& text, const char* what)
{
    LOGFONTW logical{};
    if (!font || !GetObjectW(font, sizeof logical, &logical)) return nullptr;
    WinHDC dc = GetDC(nullptr);
    const std::wstring shown = drawn(text);
    HFONT replacement = nullptr;
    if (!shows_text(logical, shown, dc)) {
        logical.lfCharSet = DEFAULT_CHARSET;
        const wchar_t* chosen = fallback_face(logical, shown, dc);
        if (chosen) {
            wcsncpy(logical.lfFaceName, chosen, LF_FACESIZE - 1);
            replacement = CreateFontIndirectW(&logical);
        }
        // Once per kind of window: a program may show many boxes, the reason is the same each time.
        static std::set<std::string> reported;
        if (reported.insert(what).second) {
            GetObjectW(font, sizeof logical, &logical);
            report_line(program_name() + L": the " + widen(what) + L" font " + logical.lfFaceName +
                        L" cannot show its text; " +
                        (chosen ? std::wstring(L"using ") + chosen : std::wstring(L"no Chinese font was found")));
        }
    }
    ReleaseDC(nullptr, dc);
    return replacement;
}

}  // namespace korvane::platform
