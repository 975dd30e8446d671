// SPDX-License-Identifier: MIT
// The Win32 backend's common header: the interface, then <windows.h> with the interface's own names
// kept apart, and what the backend keeps for each object.
//
// The interface declares types of the same names as the system's (DWORD, LPARAM, HICON...) but not
// always of the same type, and functions of the same names with C++ linkage (LoadLibraryA,
// GetSystemMetrics...). While <windows.h> is read, its names are renamed by macros to Win*; after
// it the plain names are the interface's again, and the system's are reached through their
// structure types (HWND__*, HICON__*...) or the Win* aliases below. The system's macros that
// rename functions to their narrow or wide form (SendMessage, MessageBox...) are undone, so that
// the interface's members of those names stay reachable; the backend calls the wide functions by
// their full names.
#pragma once

#include "../platform.h"
#include "../common/repaint_pacing.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#define BOOL WinBOOL
#define BYTE WinBYTE
#define WORD WinWORD
#define DWORD WinDWORD
#define LONG WinLONG
#define UINT WinUINT
#define LPARAM WinLPARAM
#define WPARAM WinWPARAM
#define LRESULT WinLRESULT
#define UINT_PTR WinUINT_PTR
#define INT_PTR WinINT_PTR
#define HICON WinHICON
#define HCURSOR WinHCURSOR
#define HMODULE WinHMODULE
#define HDC WinHDC
#define LARGE_INTEGER WinLARGE_INTEGER
#define LoadLibraryA WinLoadLibraryA
#define GetProcAddress WinGetProcAddress
#define FreeLibrary WinFreeLibrary
#define QueryPerformanceCounter WinQueryPerformanceCounter
#define QueryPerformanceFrequency WinQueryPerformanceFrequency
#define GetSystemMetrics WinGetSystemMetrics
#define MulDiv WinMulDiv
#include <windows.h>
#undef BOOL
#undef BYTE
#undef WORD
#undef DWORD
#undef LONG
#undef UINT
#undef LPARAM
#undef WPARAM
#undef LRESULT
#undef UINT_PTR
#undef INT_PTR
#undef HICON
#undef HCURSOR
#undef HMODULE
#undef HDC
#undef LARGE_INTEGER
#undef LoadLibraryA
#undef GetProcAddress
#undef FreeLibrary
#undef QueryPerformanceCounter
#undef QueryPerformanceFrequency
#undef GetSystemMetrics
#undef MulDiv
#undef SendMessage
#undef MessageBox
#undef DispatchMessage
#undef GetWindowText
#undef DefWindowProc
#undef LoadIcon
#undef LoadString
#undef AppendMenu
#undef GetMenuString
#undef DrawText

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The system's handle types under names of their own.
using WinIcon = HICON__*;
using WinDC = HDC__*;

namespace korvane::platform {

std::wstring widen(const char* utf8);
std::string narrow(const wchar_t* utf16);

// A window timer below SetTimer's 10 ms floor: a high-resolution waitable timer on a helper thread
// posts WM_TIMER to the window, one at a time: the next is posted only once the window has taken
// the last one, so ticks that fall due meanwhile arrive as one, never as a backlog.
class FastTimer {
public:
    FastTimer(HWND hwnd, UINT_PTR id, unsigned period_ms);
    ~FastTimer();  // stops and joins the thread
    FastTimer(const FastTimer&) = delete;
    FastTimer& operator=(const FastTimer&) = delete;
    void taken() { posted_.store(false, std::memory_order_release); }  // the UI thread got the tick

private:
    void run(unsigned period_ms);
    HWND hwnd_;
    UINT_PTR id_;
    HANDLE stop_;
    std::atomic<bool> posted_{false};
    std::thread thread_;
};

// What the Win32 backend keeps for each window object.
struct WndNative {
    HWND hwnd = nullptr;
    Wnd* parent = nullptr;
    WNDPROC old_proc = nullptr;    // a control taken over: the control's own window procedure
    bool in_paint = false;         // inside the WM_PAINT the system sent
    RepaintPacing repaint_pacing;  // Wnd::Invalidate's
    UINT default_for = 0;          // a dialog: the message being handed to the default dialog procedure
    std::map<UINT_PTR, std::unique_ptr<FastTimer>> fast_timers;
};

// Paint contexts: BeginPaint inside the system's WM_PAINT, GetDC outside it (a test calling the
// handler), or a caller's DC.
struct PaintNative {
    HWND hwnd = nullptr;
    PAINTSTRUCT ps{};
    WinDC foreign = nullptr;  // a caller's DC
    // LineTo calls not yet handed to the system: they go as one PolylineTo (the same pixels, one call
    // instead of one a segment) before anything else is drawn and when painting ends.
    std::vector<POINT> pending_line;
    enum Kind { Foreign, Painting, Client } kind = Foreign;
    int dpi = 96;  // the screen's, which the drawing is mapped to (paint_dc.cpp); a caller's DC: 96
};

struct DialogState {
    bool modal = false;
    bool ended = false;
    int result = -1;
    std::map<int, std::unique_ptr<Wnd>> default_items;  // window objects of controls nobody took over
};

struct Backend {
    static void attach(Wnd* wnd, HWND hwnd, Wnd* parent);
    static void detach(Wnd* wnd);
    static WinLRESULT CALLBACK control_proc(HWND hwnd, WinUINT msg, WinWPARAM wparam, WinLPARAM lparam);
    static WinINT_PTR CALLBACK dialog_proc(HWND hwnd, WinUINT msg, WinWPARAM wparam, WinLPARAM lparam);
    static bool deliver(Wnd* wnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
    static DialogState* state(Dialog* dialog) { return dialog->m_state.get(); }
};

// A copy of a dialog resource with a face that has the glyphs of the dialog's texts, when the face
// it names lacks them (it writes one line saying so); empty when the resource can be used as it is.
std::vector<uint8_t> dialog_template_with_present_font(const void* resource, size_t size);
// The same check for a window's font: a font like `font` in a face of the same list that has the
// glyphs of `text`, when `font` lacks some of them (the first time for each `what`, a kind of window
// such as "message box", it writes one line saying so); nullptr when `font` shows the text or no face
// of the list does. The caller deletes the font once the window is gone.
HFONT font_showing_text(HFONT font, const std::wstring& text, const char* what);

// An owner-drawn menu item's text (its access key's '&' included) and the face it is drawn in.
struct MenuItemFace {
    std::wstring text;
    HFONT font;
};

Wnd* from_handle(HWND hwnd);                // the object attached to a window, or nullptr
WinIcon system_icon(HICON icon, int size);  // the system's icon for one of ours, made once per size
constexpr UINT_PTR kRepaintTimer = 0x7F01;  // a control's own timer for paced repaints

}  // namespace korvane::platform
