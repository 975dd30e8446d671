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

namespace platform_detail {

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
    TemplateReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // Reads the header and the items; false when the template is malformed or names no font.
    bool Read()
    {
        m_extended = Word(0) == 1 && Word(2) == 0xFFFF;
        size_t at = m_extended ? 16 : 8;  // the style fields, before the item count
        m_style = Dword(m_extended ? 12 : 0);
        const unsigned items = Word(at);
        at += 2 + 8;           // count, x, y, cx, cy
        at = SkipSzOrOrd(at);  // menu
        at = SkipSzOrOrd(at);  // class
        at = Text(at);         // caption
        if (!(m_style & DS_SETFONT) || at == 0) return false;
        m_pointSize = Word(at);
        at += 2;
        if (m_extended) {
            m_weight = Word(at);
            m_italic = Byte(at + 2);
            m_charset = Byte(at + 3);
            at += 4;
        }
        m_faceAt = at;
        m_face = String(at);
        at += (m_face.size() + 1) * 2;
        m_itemsAt = Align4(at);
        at = m_itemsAt;
        for (unsigned i = 0; i < items && at != 0; ++i) {
            at = Align4(at) + (m_extended ? 24 : 18);  // the fixed part, up to the class
            at = SkipSzOrOrd(at);
            at = Text(at);  // the title
            if (at == 0 || at + 2 > m_size) return false;
            at += 2 + Word(at);  // the creation data, its size first
        }
        return at != 0 && at <= m_size;
    }

    const std::wstring& Face() const { return m_face; }
    const std::wstring& Texts() const { return m_texts; }
    bool Extended() const { return m_extended; }

    LOGFONTW Font(const wchar_t* face, WinHDC dc) const
    {
        LOGFONTW font{};
        font.lfHeight = -MulDiv(m_pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
        font.lfWeight = m_weight;
        font.lfItalic = m_italic;
        font.lfCharSet = static_cast<WinBYTE>(m_extended ? m_charset : DEFAULT_CHARSET);
        wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
        return font;
    }

    // The template with another face name; the items keep their 32-bit alignment.
    std::vector<uint8_t> WithFace(const wchar_t* face) const
    {
        std::vector<uint8_t> out(m_data, m_data + m_faceAt);
        const auto* bytes = reinterpret_cast<const uint8_t*>(face);
        out.insert(out.end(), bytes, bytes + (wcslen(face) + 1) * 2);
        out.resize(Align4(out.size()), 0);
        out.insert(out.end(), m_data + m_itemsAt, m_data + m_size);
        return out;
    }

private:
    static size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }
    unsigned Byte(size_t at) const { return at < m_size ? m_data[at] : 0; }
    unsigned Word(size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
    uint32_t Dword(size_t at) const { return Word(at) | static_cast<uint32_t>(Word(at + 2)) << 16; }
    std::wstring String(size_t at) const
    {
        std::wstring s;
        for (; at + 2 <= m_size && Word(at) != 0; at += 2) s += static_cast<wchar_t>(Word(at));
        return s;
    }
    // Past a field that is empty (0), an ordinal (0xFFFF, n) or a string; 0 past the end.
    size_t SkipSzOrOrd(size_t at) const
    {
        if (at + 2 > m_size) return 0;
        if (Word(at) == 0) return at + 2;
        if (Word(at) == 0xFFFF) return at + 4;
        return at + (String(at).size() + 1) * 2;
    }
    // The same for a caption or title, whose text joins the texts to be shown.
    size_t Text(size_t at)
    {
        if (at != 0 && at + 2 <= m_size && Word(at) != 0 && Word(at) != 0xFFFF) m_texts += String(at);
        return at == 0 ? 0 : SkipSzOrOrd(at);
    }

    const uint8_t* m_data;
    size_t m_size;
    bool m_extended = false;
    uint32_t m_style = 0;
    unsigned m_pointSize = 0, m_weight = 0, m_italic = 0, m_charset = 0;
    size_t m_faceAt = 0, m_itemsAt = 0;
    std::wstring m_face, m_texts;
};

// The characters of a text that are drawn: control characters and the access key's '&' aside.
std::wstring Drawn(const std::wstring& text)
{
    std::wstring shown;
    for (wchar_t c : text) {
        if (c >= 0x20 && c != L'&') shown += c;
    }
    return shown;
}

// Whether the font GDI gives for `logical` has a glyph for every character of `shown`.
bool ShowsText(const LOGFONTW& logical, const std::wstring& shown, WinHDC dc)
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
const wchar_t* FallbackFace(LOGFONTW logical, const std::wstring& shown, WinHDC dc)
{
    for (const wchar_t* face : kCjkFaces) {
        wcsncpy(logical.lfFaceName, face, LF_FACESIZE - 1);
        if (ShowsText(logical, shown, dc)) return face;
    }
    return nullptr;
}

// One line where a Windows program can leave one: the debugger's output, and standard error when
// the program has one (started from a console, or under Wine from a terminal).
void ReportLine(const std::wstring& line)
{
    OutputDebugStringW((line + L"\n").c_str());
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    const std::string utf8 = Narrow(line.c_str()) + "\n";
    WinDWORD written = 0;
    WriteFile(error, utf8.data(), static_cast<WinDWORD>(utf8.size()), &written, nullptr);
}

std::wstring ProgramName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

}  // namespace

std::vector<uint8_t> DialogTemplateWithPresentFont(const void* resource, size_t size)
{
    TemplateReader reader(static_cast<const uint8_t*>(resource), size);
    if (!resource || !reader.Read()) return {};
    WinHDC dc = GetDC(nullptr);
    std::vector<uint8_t> replaced;
    const std::wstring shown = Drawn(reader.Texts());
    const LOGFONTW named = reader.Font(reader.Face().c_str(), dc);
    if (!ShowsText(named, shown, dc)) {
        const wchar_t* chosen = FallbackFace(named, shown, dc);
        if (chosen) replaced = reader.WithFace(chosen);
        ReportLine(ProgramName() + L": the dialog font " + reader.Face() + L" cannot show the dialog's texts; " +
                   (chosen ? std::wstring(L"using ") + chosen : std::wstring(L"no Chinese font was found")));
    }
    ReleaseDC(nullptr, dc);
    return replaced;
}

HFONT FontShowingText(HFONT font, const std::wstring& text, const char* what)
{
    LOGFONTW logical{};
    if (!font || !GetObjectW(font, sizeof logical, &logical)) return nullptr;
    WinHDC dc = GetDC(nullptr);
    const std::wstring shown = Drawn(text);
    HFONT replacement = nullptr;
    if (!ShowsText(logical, shown, dc)) {
        logical.lfCharSet = DEFAULT_CHARSET;
        const wchar_t* chosen = FallbackFace(logical, shown, dc);
        if (chosen) {
            wcsncpy(logical.lfFaceName, chosen, LF_FACESIZE - 1);
            replacement = CreateFontIndirectW(&logical);
        }
        // Once per kind of window: a program may show many boxes, the reason is the same each time.
        static std::set<std::string> reported;
        if (reported.insert(what).second) {
            GetObjectW(font, sizeof logical, &logical);
            ReportLine(ProgramName() + L": the " + Widen(what) + L" font " + logical.lfFaceName +
                       L" cannot show its text; " +
                       (chosen ? std::wstring(L"using ") + chosen : std::wstring(L"no Chinese font was found")));
        }
    }
    ReleaseDC(nullptr, dc);
    return replacement;
}

}  // namespace platform_detail
