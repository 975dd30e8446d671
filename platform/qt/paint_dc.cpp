// SPDX-License-Identifier: MIT
// The paint device context: rectangles, lines and icons written straight into a 32-bit image's
// scanlines. Rectangles and lines follow the original platform's pixel rules in raster/, which a
// program without a window shares.
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <algorithm>

#include "../platform.h"
#include "../raster/raster.h"
#include "observers.h"
#include "widgets.h"

namespace {

// Draws into a window's 32-bit surface image and copies the touched part to its widget. A PaintDC
// keeps the current line position and forwards drawing to its PaintNative, which holds the pixel
// pointer, stride, size and dirty box. Each operation reports its box to Extend before it writes,
// and Extend grows the dirty box. The PaintDC destructor then copies that box in one go, provided
// the window is being painted. Icon draws are also announced to the one observer shared by the
// whole program.
DrawIconObserver& IconObserver()
{
    static DrawIconObserver observer;
    return observer;
}

}  // namespace

void SetDrawIconObserver(DrawIconObserver observer) { IconObserver() = std::move(observer); }

PaintDC::PaintDC(Wnd* wnd) : m_pWnd(wnd), m_pNative(std::make_unique<platform_detail::PaintNative>())
{
    m_hDC = this;
    // Without a widget, m_pNative stays as constructed: no image is attached and the destructor
    // copies nothing.
    if (!wnd || !wnd->GetNative()->m_pWidget) return;
    platform_detail::PaintNative& n = *m_pNative;
    QImage& surface = platform_detail::Backend::Surface(wnd);
    if (!surface.isNull()) {
        n.m_pImage = &surface;
        n.m_bits = surface.bits();
        n.m_stride = surface.bytesPerLine();
        n.m_width = surface.width();
        n.m_height = surface.height();
    }
    QWidget* widget = wnd->GetNative()->m_pWidget;
    // The widget's background colour with alpha 255, which Extend and EraseBackground fill with:
    // 0xF0F0F0 becomes 0xFFF0F0F0.
    n.m_background = 0xFF000000u | (widget->palette().color(widget->backgroundRole()).rgb() & 0xFFFFFFu);
    n.m_trackDirty = true;
}

// Takes ownership of adopted, which is deleted together with this object.
PaintDC::PaintDC(platform_detail::PaintNative* adopted) : m_pNative(adopted) { m_hDC = this; }

PaintDC::~PaintDC()
{
    const platform_detail::PaintNative& n = *m_pNative;
    // Qt allows a QPainter on a widget only during its paint event. Drawing done at other times
    // stays in the surface image.
    if (!m_pWnd || !n.m_pImage || !m_pWnd->GetNative()->m_bInPaint) return;
    if (n.m_dirtyRight <= n.m_dirtyLeft || n.m_dirtyBottom <= n.m_dirtyTop) return;
    QWidget* widget = m_pWnd->GetNative()->m_pWidget;
    platform_detail::WidgetHost* host = m_pWnd->GetNative()->m_pHost;
    if (!widget || !host) return;
    const QPoint origin = host->ClientArea().topLeft();
    QPainter painter(widget);
    const QRect box(n.m_dirtyLeft, n.m_dirtyTop, n.m_dirtyRight - n.m_dirtyLeft, n.m_dirtyBottom - n.m_dirtyTop);
    // The box is in image coordinates, while the widget's client area may start further in. With
    // an origin of (2, 2), a box at (10, 5) lands at (12, 7).
    painter.drawImage(origin + box.topLeft(), *n.m_pImage, box);
}

BOOL PaintDC::Rectangle(int left, int top, int right, int bottom)
{
    return m_pNative->Rectangle(left, top, right, bottom);
}
void PaintDC::MoveTo(int x, int y) { m_pos = Point{x, y}; }
BOOL PaintDC::LineTo(int x, int y)
{
    const Point from = m_pos;
    // The position moves to the end point before drawing, so successive calls draw connected
    // segments.
    m_pos = Point{x, y};
    return m_pNative->Line(from.x, from.y, x, y);
}
BOOL PaintDC::DrawIcon(int x, int y, HICON icon)
{
    // Runs before any check, so the observer also hears of null icons and of icons that end up
    // clipped away entirely.
    if (const DrawIconObserver& observer = IconObserver()) observer(m_pWnd, x, y, icon);
    return m_pNative->DrawIcon(x, y, icon);
}

namespace platform_detail {

// Widens the box this paint has touched to include [left, right) x [top, bottom) (already clipped).
// Parts newly covered are first erased to the background so that every pixel copied to the window is
// from this paint; an operation that covers its whole box (fullyCovered) needs no erase of that box.
void PaintNative::Extend(int left, int top, int right, int bottom, bool fullyCovered)
{
    if (!m_trackDirty) return;
    auto erase = [&](int l, int t, int r, int b) {
        if (r <= l || b <= t) return;
        // A strip is left unerased only if it lies wholly inside the box about to be overwritten;
        // one that reaches outside it is erased in full.
        if (fullyCovered && l >= left && r <= right && t >= top && b <= bottom) return;
        for (int y = t; y < b; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
            std::fill(row + l, row + r, m_background);
        }
    };
    // An empty dirty box means this is the first operation, so there is no earlier drawing to
    // preserve.
    if (m_dirtyRight <= m_dirtyLeft || m_dirtyBottom <= m_dirtyTop) {
        erase(left, top, right, bottom);
        m_dirtyLeft = left;
        m_dirtyTop = top;
        m_dirtyRight = right;
        m_dirtyBottom = bottom;
        return;
    }
    // Nothing is newly covered, and erasing here would wipe out earlier drawing of the same paint.
    if (left >= m_dirtyLeft && right <= m_dirtyRight && top >= m_dirtyTop && bottom <= m_dirtyBottom) return;
    const int nl = std::min(left, m_dirtyLeft), nt = std::min(top, m_dirtyTop);
    const int nr = std::max(right, m_dirtyRight), nb = std::max(bottom, m_dirtyBottom);
    // The four strips surround the old box without touching it. If the old box is (0,0)-(10,10)
    // and the new one (20,20)-(30,30), the union is (0,0)-(30,30): "below" erases rows 10 to 29
    // across the full width, "right" erases columns 10 to 29 of rows 0 to 9, and the other two are
    // empty.
    erase(nl, nt, nr, m_dirtyTop);                       // above
    erase(nl, m_dirtyBottom, nr, nb);                    // below
    erase(nl, m_dirtyTop, m_dirtyLeft, m_dirtyBottom);   // left
    erase(m_dirtyRight, m_dirtyTop, nr, m_dirtyBottom);  // right
    m_dirtyLeft = nl;
    m_dirtyTop = nt;
    m_dirtyRight = nr;
    m_dirtyBottom = nb;
}

// The image as the rasteriser's canvas; each operation reports the box it is about to write to Extend.
raster::Canvas PaintNative::Canvas()
{
    raster::Canvas canvas;
    canvas.bits = reinterpret_cast<uint32_t*>(m_bits);
    // The image counts its stride in bytes, the canvas in 32-bit pixels: 400 bytes become 100.
    canvas.stride = m_stride / 4;
    canvas.width = m_width;
    canvas.height = m_height;
    canvas.context = this;
    canvas.touch = [](void* context, int left, int top, int right, int bottom, bool fullyCovered) {
        static_cast<PaintNative*>(context)->Extend(left, top, right, bottom, fullyCovered);
    };
    return canvas;
}

BOOL PaintNative::Rectangle(int left, int top, int right, int bottom)
{
    raster::Rectangle(Canvas(), left, top, right, bottom);
    return TRUE;
}

void PaintNative::EraseBackground()
{
    if (!m_bits) return;
    // Marks the whole image dirty. Passing true keeps Extend from filling the same pixels that the
    // loop below fills.
    Extend(0, 0, m_width, m_height, true);
    for (int y = 0; y < m_height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
        std::fill(row, row + m_width, m_background);
    }
}

BOOL PaintNative::Line(int x0, int y0, int x1, int y1)
{
    raster::Line(Canvas(), x0, y0, x1, y1);
    return TRUE;
}

// Returns FALSE only when there is no icon or no usable image for it. A missing target or a fully
// clipped icon still counts as success.
BOOL PaintNative::DrawIcon(int x, int y, HICON icon)
{
    if (!icon) return FALSE;
    const QImage& image = platform_detail::CachedIconImage(icon, GetSystemMetrics(SM_CXICON));
    if (image.isNull()) return FALSE;
    if (!m_bits) return TRUE;
    // Clips to the target. A 32-pixel icon at x = -8 gives columns 0 to 23, read from source
    // columns 8 to 31.
    const int cl = std::max(x, 0), ct = std::max(y, 0);
    const int cr = std::min(x + image.width(), m_width), cb = std::min(y + image.height(), m_height);
    if (cr <= cl || cb <= ct) return TRUE;
    // Must come before the copy, or the erase would wipe out the icon. An icon with transparent
    // pixels does not cover its box, so the gaps need the background.
    Extend(cl, ct, cr, cb, !platform_detail::IconHasTransparency(icon, GetSystemMetrics(SM_CXICON)));
    for (int row = ct; row < cb; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(row - y));
        auto* dst = reinterpret_cast<uint32_t*>(m_bits + row * m_stride);
        for (int col = cl; col < cr; ++col) {
            const uint32_t pixel = src[col - x];
            // Cached pixels are either fully opaque or zero, so a test of the alpha byte replaces
            // blending.
            if (pixel >> 24) dst[col] = pixel;
        }
    }
    return TRUE;
}

}  // namespace platform_detail
