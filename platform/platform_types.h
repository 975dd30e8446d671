// SPDX-License-Identifier: MIT
// Basic types, message numbers and style bits of our dialog platform, with the numeric values the
// program's templates and handlers were written with.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;

struct IconResource;
using HICON = const IconResource*;  // an icon from the resource table (two images: 32x32, 16x16)
using HCURSOR = HICON;              // the drag icon is an icon
using HMODULE = void*;
using HDC = void*;  // the PaintDC that owns the handle

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Marks message handlers in class bodies; expands to nothing.
#define afx_msg

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi)
{
    return static_cast<WPARAM>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi)
{
    return static_cast<LPARAM>(static_cast<int32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}

// A rectangle in pixels; right and bottom are exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct Point {
    int x = 0, y = 0;
};

// Window messages.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;

// Notifications and command ids.
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr UINT ID_HELP = 0xE146;

// System commands (the low four bits are the platform's own; compare nID & 0xFFF0).
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_KEYMENU = 0xF100;
constexpr UINT SC_RESTORE = 0xF120;

// Menu item flags.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

// Message box types (only the button sets are honoured; boxes never show an icon).
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;

// GetSystemMetrics
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

// Check states
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

// Window styles
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_MINIMIZE = 0x20000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_VSCROLL = 0x00200000u;
constexpr uint32_t WS_HSCROLL = 0x00100000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_THICKFRAME = 0x00040000u;
constexpr uint32_t WS_GROUP = 0x00020000u;
constexpr uint32_t WS_TABSTOP = 0x00010000u;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000u;  // on top-level windows
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000u;  // on top-level windows
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000u;
constexpr uint32_t WS_EX_STATICEDGE = 0x00020000u;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200u;
// Dialog styles
constexpr uint32_t DS_SETFONT = 0x40u;
constexpr uint32_t DS_MODALFRAME = 0x80u;
constexpr uint32_t DS_CENTER = 0x800u;
// Button styles
constexpr uint32_t BS_PUSHBUTTON = 0x0u;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1u;
constexpr uint32_t BS_CHECKBOX = 0x2u;
constexpr uint32_t BS_AUTOCHECKBOX = 0x3u;
constexpr uint32_t BS_3STATE = 0x5u;
constexpr uint32_t BS_AUTO3STATE = 0x6u;
constexpr uint32_t BS_TYPEMASK = 0xFu;
constexpr uint32_t BS_PUSHLIKE = 0x1000u;
// Static styles
constexpr uint32_t SS_LEFT = 0x0u;
constexpr uint32_t SS_CENTER = 0x1u;
constexpr uint32_t SS_RIGHT = 0x2u;
constexpr uint32_t SS_ICON = 0x3u;
constexpr uint32_t SS_TYPEMASK = 0x1Fu;
constexpr uint32_t SS_NOPREFIX = 0x80u;
constexpr uint32_t SS_SUNKEN = 0x1000u;
// Combo box styles
constexpr uint32_t CBS_SIMPLE = 0x1u;
constexpr uint32_t CBS_DROPDOWN = 0x2u;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3u;
constexpr uint32_t CBS_SORT = 0x100u;
