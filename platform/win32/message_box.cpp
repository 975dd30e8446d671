// SPDX-License-Identifier: MIT
// Message boxes: the system's own, wide, so that the texts show whatever the system's code page.
// The system draws their text in its message font; where that font lacks the text's glyphs (a
// plain Wine prefix, whose message font is a Latin face), the box's text control gets a face that
// has them, as the dialogs do, before the box is first drawn.
#include "win32.h"

#include <algorithm>
#include <utility>

#include "system_calls.h"
#include "observers.h"

namespace {
MessageBoxObserver& box_observer()
{
    static MessageBoxObserver observer;
    return observer;
}
constexpr int kBoxTextId = 0xFFFF;  // the id of the static control with a message box's text
thread_local HHOOK t_box_hook = nullptr;
thread_local bool t_box_seen = false;
thread_local HFONT t_box_font = nullptr;  // the text control's font in place of the message font

void CALLBACK hand_box_to_observer(HWND box, WinUINT, WinUINT_PTR id, WinDWORD)
{
    KillTimer(box, id);
    if (box_observer()) box_observer()(box);
}

// Gives the box's text control a font that shows its text, when the message font does not, and
// grows the control (and the box, its buttons moving with it) to the text's size in that font.
void give_box_text_a_font_that_shows_it(HWND box)
{
    HWND text = GetDlgItem(box, kBoxTextId);
    if (!text) return;
    const int length = GetWindowTextLengthW(text);
    std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
    wide.resize(static_cast<size_t>(GetWindowTextW(text, wide.data(), length + 1)));
    t_box_font = korvane::platform::font_showing_text(
        reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)), wide, "message box");
    if (!t_box_font) return;
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WinWPARAM>(t_box_font), TRUE);

    RECT now{};
    GetWindowRect(text, &now);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&now), 2);
    // The text's size in the new font, wrapped where the system would wrap it: within most of the
    // screen's width.
    RECT needed{
        0, 0, std::max<WinLONG>(now.right - now.left, korvane::platform::system_metric(SM_CXSCREEN) * 3 / 4), 0};
    WinHDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, t_box_font);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &needed,
        DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    const int dx = std::max<int>(0, (needed.right - needed.left) - (now.right - now.left));
    const int dy = std::max<int>(0, (needed.bottom - needed.top) - (now.bottom - now.top));
    if (dx == 0 && dy == 0) return;
    SetWindowPos(text, nullptr, 0, 0, now.right - now.left + dx, now.bottom - now.top + dy, SWP_NOMOVE | SWP_NOZORDER);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(child, cls, 16);
        if (lstrcmpiW(cls, L"Button") != 0) continue;  // the buttons, centred below the text
        RECT at{};
        GetWindowRect(child, &at);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&at), 2);
        SetWindowPos(child, nullptr, at.left + dx / 2, at.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    RECT outer{};
    GetWindowRect(box, &outer);
    SetWindowPos(box, nullptr, outer.left - dx / 2, outer.top - dy / 2, outer.right - outer.left + dx,
        outer.bottom - outer.top + dy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Finds the box once the system has made it, before it is activated and first drawn; the observer
// gets it from inside the box's own loop.
WinLRESULT CALLBACK box_hook(int code, WinWPARAM wparam, WinLPARAM lparam)
{
    if (code == HCBT_ACTIVATE && !t_box_seen) {
        HWND box = reinterpret_cast<HWND>(wparam);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0) {
            t_box_seen = true;
            give_box_text_a_font_that_shows_it(box);
            if (box_observer()) SetTimer(box, 0x4B56, 0, &hand_box_to_observer);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

int show_message_box(HWND owner, const char* text, const char* caption, UINT type)
{
    t_box_seen = false;
    const bool hooked = !t_box_hook;  // a box shown from inside another's loop shares its hook
    if (hooked) t_box_hook = SetWindowsHookExW(WH_CBT, box_hook, nullptr, GetCurrentThreadId());
    HFONT outer_font = std::exchange(t_box_font, nullptr);
    const std::wstring wide_text = korvane::platform::widen(text);
    const std::wstring wide_caption = korvane::platform::widen(caption ? caption : AfxGetAppName());
    const int result = MessageBoxW(owner, wide_text.c_str(), wide_caption.c_str(), type & 0xF);
    if (t_box_font) DeleteObject(t_box_font);
    t_box_font = outer_font;
    if (hooked && t_box_hook) {
        UnhookWindowsHookEx(t_box_hook);
        t_box_hook = nullptr;
    }
    return result;
}
}  // namespace

void set_message_box_observer(MessageBoxObserver observer) { box_observer() = std::move(observer); }

int Wnd::MessageBox(const char* text, const char* caption, UINT type)
{
    return show_message_box(m_pNative->hwnd ? GetAncestor(m_pNative->hwnd, GA_ROOT) : nullptr, text, caption, type);
}
