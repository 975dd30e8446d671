// SPDX-License-Identifier: MIT
// The paint device context on GDI: the DC of BeginPaint inside the system's paint message, with its
// default pen (black, 1 px) and brush (white); Rectangle, MoveToEx and LineTo are the system's own
// (successive LineTo calls reach it as one PolylineTo, which draws the same pixels).
//
// A window's drawing is given in pixels of a 96-dpi screen: the program is aware of the system's DPI
// (its manifest says so), its dialogs and their fonts grow with the system's setting, and what it
// draws grows with them. At 96 dpi the context maps nothing (the pixels are the drawing's own); at
// another it maps each coordinate by dpi / 96, lines staying one pixel wide. A caller's DC (the paint
// tests and benchmarks) is left as the caller set it up.
#include "win32.h"

using korvane::platform::PaintNative;

namespace {
constexpr int kDrawingDpi = 96;

void scale_to_screen(HDC hdc, int dpi)
{
    SetMapMode(static_cast<WinDC>(hdc), MM_ANISOTROPIC);
    SetWindowExtEx(static_cast<WinDC>(hdc), kDrawingDpi, kDrawingDpi, nullptr);
    SetViewportExtEx(static_cast<WinDC>(hdc), dpi, dpi, nullptr);
}

void flush_line(PaintNative& n, HDC hdc)
{
    if (n.pending_line.empty()) return;
    if (hdc) PolylineTo(static_cast<WinDC>(hdc), n.pending_line.data(), static_cast<WinDWORD>(n.pending_line.size()));
    n.pending_line.clear();
}
}  // namespace

PaintDC::PaintDC(Wnd* wnd) : m_pWnd(wnd), m_pNative(std::make_unique<PaintNative>())
{
    if (!wnd || !wnd->HasWindow()) return;
    PaintNative& n = *m_pNative;
    korvane::platform::WndNative& w = *wnd->GetNative();
    n.hwnd = w.hwnd;
    if (w.in_paint) {
        w.in_paint = false;  // one BeginPaint per paint message
        m_hDC = BeginPaint(n.hwnd, &n.ps);
        n.kind = PaintNative::Painting;
    } else {
        m_hDC = GetDC(n.hwnd);
        n.kind = PaintNative::Client;
    }
    n.dpi = m_hDC ? GetDeviceCaps(static_cast<WinDC>(m_hDC), LOGPIXELSY) : kDrawingDpi;
    if (n.dpi != kDrawingDpi) scale_to_screen(m_hDC, n.dpi);
}

PaintDC::PaintDC(PaintNative* adopted) : m_pNative(adopted) { m_hDC = adopted->foreign; }

PaintDC::~PaintDC()
{
    PaintNative& n = *m_pNative;
    flush_line(n, m_hDC);
    if (n.kind == PaintNative::Painting)
        EndPaint(n.hwnd, &n.ps);
    else if (n.kind == PaintNative::Client && m_hDC)
        ReleaseDC(n.hwnd, static_cast<WinDC>(m_hDC));
}

BOOL PaintDC::Rectangle(int left, int top, int right, int bottom)
{
    flush_line(*m_pNative, m_hDC);
    return m_hDC && ::Rectangle(static_cast<WinDC>(m_hDC), left, top, right, bottom) ? TRUE : FALSE;
}

void PaintDC::MoveTo(int x, int y)
{
    flush_line(*m_pNative, m_hDC);
    m_pos = Point{x, y};
    if (m_hDC) MoveToEx(static_cast<WinDC>(m_hDC), x, y, nullptr);
}

BOOL PaintDC::LineTo(int x, int y)
{
    m_pos = Point{x, y};
    if (!m_hDC) return FALSE;
    m_pNative->pending_line.push_back(POINT{x, y});
    return TRUE;
}

BOOL PaintDC::DrawIcon(int x, int y, HICON icon)
{
    flush_line(*m_pNative, m_hDC);
    WinIcon system = korvane::platform::system_icon(icon, 32);
    if (!system || !m_hDC) return FALSE;
    // An icon's place comes from the client area's size and the system's icon metrics, both in the
    // screen's pixels: drawn without the mapping.
    if (m_pNative->dpi != kDrawingDpi) SetMapMode(static_cast<WinDC>(m_hDC), MM_TEXT);
    const bool drawn = ::DrawIcon(static_cast<WinDC>(m_hDC), x, y, system);
    if (m_pNative->dpi != kDrawingDpi) scale_to_screen(m_hDC, m_pNative->dpi);
    return drawn ? TRUE : FALSE;
}
