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

// Draws for a window into its backing image and, while the window is painting, copies the touched
// part to the widget when the PaintDC is destroyed. Rectangles and lines go through a raster
// canvas whose touch callback calls extend; icons are copied here and call extend directly. For a
// window, extend keeps one dirty box and must run before the pixels are written, since it may
// erase them. An adopted PaintNative draws into whatever target it was given.
DrawIconObserver& icon_observer()
{
    static DrawIconObserver observer;
    return observer;
}

}  // namespace

void set_draw_icon_observer(DrawIconObserver observer) { icon_observer() = std::move(observer); }

PaintDC::PaintDC(Wnd* wnd) : m_pWnd(wnd), m_pNative(std::make_unique<korvane::platform::PaintNative>())
{
    m_hDC = this;
    if (!wnd || !wnd->GetNative()->widget) return;
    korvane::platform::PaintNative& n = *m_pNative;
    QImage& surface = korvane::platform::Backend::surface(wnd);
    if (!surface.isNull()) {
        // Keeps a pointer to the window's surface and its scanlines, so the surface must not be
        // replaced or resized while this context lives.
        n.image = &surface;
        n.bits = surface.bits();
        n.stride = surface.bytesPerLine();
        n.width = surface.width();
        n.height = surface.height();
    }
    QWidget* widget = wnd->GetNative()->widget;
    // Alpha is forced to opaque: a palette colour of F0F0F0 is stored as FFF0F0F0.
    n.background = 0xFF000000u | (widget->palette().color(widget->backgroundRole()).rgb() & 0xFFFFFFu);
    n.track_dirty = true;
}

// The context takes ownership of the adopted object, which the caller must not delete.
PaintDC::PaintDC(korvane::platform::PaintNative* adopted) : m_pNative(adopted) { m_hDC = this; }

PaintDC::~PaintDC()
{
    const korvane::platform::PaintNative& n = *m_pNative;
    // Qt allows a QPainter on a widget only during its paint event; at other times the drawing
    // stays in the surface.
    if (!m_pWnd || !n.image || !m_pWnd->GetNative()->in_paint) return;
    if (n.dirty_right <= n.dirty_left || n.dirty_bottom <= n.dirty_top) return;
    QWidget* widget = m_pWnd->GetNative()->widget;
    korvane::platform::WidgetHost* host = m_pWnd->GetNative()->host;
    if (!widget || !host) return;
    const QPoint origin = host->client_area().topLeft();
    QPainter painter(widget);
    // The right and bottom edges are exclusive, so plain differences give the size: 10 to 30 is 20
    // pixels. The box is in client coordinates, and the client area's origin is added for the
    // widget.
    const QRect box(n.dirty_left, n.dirty_top, n.dirty_right - n.dirty_left, n.dirty_bottom - n.dirty_top);
    painter.drawImage(origin + box.topLeft(), *n.image, box);
}

BOOL PaintDC::Rectangle(int left, int top, int right, int bottom)
{
    return m_pNative->rectangle(left, top, right, bottom);
}
void PaintDC::MoveTo(int x, int y) { m_pos = Point{x, y}; }
BOOL PaintDC::LineTo(int x, int y)
{
    const Point from = m_pos;
    // The position moves on whatever the drawing returns, so successive calls join up.
    m_pos = Point{x, y};
    return m_pNative->line(from.x, from.y, x, y);
}
BOOL PaintDC::DrawIcon(int x, int y, HICON icon)
{
    // Called before any check, so the observer also hears of null icons and of icons that end up
    // fully clipped.
    if (const DrawIconObserver& observer = icon_observer()) observer(m_pWnd, x, y, icon);
    return m_pNative->draw_icon(x, y, icon);
}

namespace korvane::platform {

// Widens the box this paint has touched to include [left, right) x [top, bottom) (already clipped).
// Parts newly covered are first erased to the background so that every pixel copied to the window is
// from this paint; an operation that covers its whole box (fully_covered) needs no erase of that box.
void PaintNative::extend(int left, int top, int right, int bottom, bool fully_covered)
{
    if (!track_dirty) return;
    auto erase = [&](int l, int t, int r, int b) {
        if (r <= l || b <= t) return;
        // A strip may be skipped only when it lies wholly inside the box the operation will
        // overwrite; a strip partly outside is erased in full.
        if (fully_covered && l >= left && r <= right && t >= top && b <= bottom) return;
        for (int y = t; y < b; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bits + y * stride);
            std::fill(row + l, row + r, background);
        }
    };
    // The first box is taken as it is; merging it with the empty box's edges could take in an area
    // nobody drew.
    if (dirty_right <= dirty_left || dirty_bottom <= dirty_top) {
        erase(left, top, right, bottom);
        dirty_left = left;
        dirty_top = top;
        dirty_right = right;
        dirty_bottom = bottom;
        return;
    }
    // Pixels inside the dirty box already belong to this paint, and erasing them would wipe
    // earlier drawing.
    if (left >= dirty_left && right <= dirty_right && top >= dirty_top && bottom <= dirty_bottom) return;
    const int nl = std::min(left, dirty_left), nt = std::min(top, dirty_top);
    const int nr = std::max(right, dirty_right), nb = std::max(bottom, dirty_bottom);
    // The upper and lower strips span the whole new width, the side strips just the old height, so
    // corners are done once. Growing (10,10)-(20,20) by (15,15)-(30,25) erases (10,20)-(30,25)
    // below and (20,10)-(30,20) on the right.
    erase(nl, nt, nr, dirty_top);                     // above
    erase(nl, dirty_bottom, nr, nb);                  // below
    erase(nl, dirty_top, dirty_left, dirty_bottom);   // left
    erase(dirty_right, dirty_top, nr, dirty_bottom);  // right
    dirty_left = nl;
    dirty_top = nt;
    dirty_right = nr;
    dirty_bottom = nb;
}

// The image as the rasteriser's canvas; each operation reports the box it is about to write to Extend.
raster::Canvas PaintNative::canvas()
{
    raster::Canvas canvas;
    canvas.bits = reinterpret_cast<uint32_t*>(bits);
    // QImage counts the stride in bytes, the canvas in 32-bit pixels: 400 becomes 100.
    canvas.stride = stride / 4;
    canvas.width = width;
    canvas.height = height;
    canvas.context = this;
    canvas.touch = [](void* context, int left, int top, int right, int bottom, bool fully_covered) {
        static_cast<PaintNative*>(context)->extend(left, top, right, bottom, fully_covered);
    };
    return canvas;
}

BOOL PaintNative::rectangle(int left, int top, int right, int bottom)
{
    raster::rectangle(canvas(), left, top, right, bottom);
    return TRUE;
}

void PaintNative::erase_background()
{
    if (!bits) return;
    // Marked as fully covered, so extend just widens the box to the whole image and the loop below
    // does the single fill.
    extend(0, 0, width, height, true);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bits + y * stride);
        std::fill(row, row + width, background);
    }
}

BOOL PaintNative::line(int x0, int y0, int x1, int y1)
{
    raster::line(canvas(), x0, y0, x1, y1);
    return TRUE;
}

BOOL PaintNative::draw_icon(int x, int y, HICON icon)
{
    if (!icon) return FALSE;
    const QImage& image = platform::cached_icon_image(icon, GetSystemMetrics(SM_CXICON));
    if (image.isNull()) return FALSE;
    if (!bits) return TRUE;
    // Clips to the image: a 32-pixel icon at x = -8 covers columns 0 to 23 and reads source
    // columns 8 to 31.
    const int cl = std::max(x, 0), ct = std::max(y, 0);
    const int cr = std::min(x + image.width(), width), cb = std::min(y + image.height(), height);
    if (cr <= cl || cb <= ct) return TRUE;
    // An icon with masked pixels leaves gaps, so extend has to erase newly covered background
    // beneath it first.
    extend(cl, ct, cr, cb, !platform::icon_has_transparency(icon, GetSystemMetrics(SM_CXICON)));
    for (int row = ct; row < cb; ++row) {
        const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(row - y));
        auto* dst = reinterpret_cast<uint32_t*>(bits + row * stride);
        for (int col = cl; col < cr; ++col) {
            const uint32_t pixel = src[col - x];
            // Cached pixels are either fully opaque or zero, so skipping the zeros replaces
            // blending.
            if (pixel >> 24) dst[col] = pixel;
        }
    }
    return TRUE;
}

}  // namespace korvane::platform
