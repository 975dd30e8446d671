// SPDX-License-Identifier: MIT
// The paint device context on GDI: the DC of BeginPaint inside the system's paint message, with its
// default pen (black, 1 px) and brush (white); Rectangle, MoveToEx and LineTo are the system's own
// (successive LineTo calls reach it as one PolylineTo, which draws the same pixels).
#include "win32.h"

using platform_detail::PaintNative;

namespace {
void FlushLine(PaintNative& n, HDC hdc)
{
    if (n.pendingLine.empty()) return;
    if (hdc) PolylineTo(static_cast<WinDC>(hdc), n.pendingLine.data(), static_cast<WinDWORD>(n.pendingLine.size()));
    n.pendingLine.clear();
}
}  // namespace

PaintDC::PaintDC(Wnd* wnd) : m_pWnd(wnd), m_pNative(std::make_unique<PaintNative>())
{
    if (!wnd || !wnd->HasWindow()) return;
    PaintNative& n = *m_pNative;
    platform_detail::WndNative& w = *wnd->GetNative();
    n.hwnd = w.hwnd;
    if (w.inPaint) {
        w.inPaint = false;  // one BeginPaint per paint message
        m_hDC = BeginPaint(n.hwnd, &n.ps);
        n.kind = PaintNative::Painting;
    } else {
        m_hDC = GetDC(n.hwnd);
        n.kind = PaintNative::Client;
    }
}

PaintDC::PaintDC(PaintNative* adopted) : m_pNative(adopted) { m_hDC = adopted->foreign; }

PaintDC::~PaintDC()
{
    PaintNative& n = *m_pNative;
    FlushLine(n, m_hDC);
    if (n.kind == PaintNative::Painting)
        EndPaint(n.hwnd, &n.ps);
    else if (n.kind == PaintNative::Client && m_hDC)
        ReleaseDC(n.hwnd, static_cast<WinDC>(m_hDC));
}

BOOL PaintDC::Rectangle(int left, int top, int right, int bottom)
{
    FlushLine(*m_pNative, m_hDC);
    return m_hDC && ::Rectangle(static_cast<WinDC>(m_hDC), left, top, right, bottom) ? TRUE : FALSE;
}

void PaintDC::MoveTo(int x, int y)
{
    FlushLine(*m_pNative, m_hDC);
    m_pos = Point{x, y};
    if (m_hDC) MoveToEx(static_cast<WinDC>(m_hDC), x, y, nullptr);
}

BOOL PaintDC::LineTo(int x, int y)
{
    m_pos = Point{x, y};
    if (!m_hDC) return FALSE;
    m_pNative->pendingLine.push_back(POINT{x, y});
    return TRUE;
}

BOOL PaintDC::DrawIcon(int x, int y, HICON icon)
{
    FlushLine(*m_pNative, m_hDC);
    WinIcon system = platform_detail::SystemIcon(icon, 32);
    if (!system) return FALSE;
    return m_hDC && ::DrawIcon(static_cast<WinDC>(m_hDC), x, y, system) ? TRUE : FALSE;
}
