// SPDX-License-Identifier: MIT
// The paint device context: rectangles, lines and icons written straight into a 32-bit image's
// scanlines, with the original platform's pixel rules.
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <algorithm>

#include "../Platform.h"
#include "../Testing.h"
#include "Widgets.h"

namespace {

// Paints straight into the scanlines of a 32-bit image that holds a window's client area or a
// caller's picture. A drawing call clips its shape to the image, passes the clipped box to Extend
// and only then writes pixels, because Extend may erase parts of that box. For a window in its
// paint event, the destructor copies the touched box to the widget, so the result shows when the
// PaintDC goes out of scope. While there is no pixel buffer, drawing calls do nothing.
constexpr uint32_t kPen = 0xFF000000u;    // black pen
constexpr uint32_t kBrush = 0xFFFFFFFFu;  // white brush

DrawIconObserver& IconObserver() {
  static DrawIconObserver observer;
  return observer;
}

}  // namespace

// The observer is shared by all paint contexts; an empty one switches the calls off.
void SetDrawIconObserver(DrawIconObserver observer) { IconObserver() = std::move(observer); }

// The window's surface keeps pixels from earlier paints. Tracking the touched box, and erasing it
// with the widget's background colour as it grows, stops those from reaching the screen.
PaintDC::PaintDC(Wnd* wnd) : m_pWnd(wnd) {
  if (!wnd || !wnd->GetWidget()) return;
  QImage& surface = wnd->Surface();
  if (!surface.isNull()) {
    m_pImage = &surface;
    m_bits = surface.bits();
    m_stride = surface.bytesPerLine();
    m_width = surface.width();
    m_height = surface.height();
  }
  QWidget* widget = wnd->GetWidget();
  m_background = 0xFF000000u | (widget->palette().color(widget->backgroundRole()).rgb() & 0xFFFFFFu);
  m_trackDirty = true;
}

// The caller's image must outlive this object. Depths other than 32 are refused because pixels are
// written as whole uint32_t values.
PaintDC::PaintDC(QImage* target) {
  if (!target || target->isNull() || target->depth() != 32) return;
  m_pImage = target;
  m_bits = target->bits();
  m_stride = target->bytesPerLine();
  m_width = target->width();
  m_height = target->height();
}

PaintDC::~PaintDC() {
  // Qt allows a QPainter on a widget only during its paint event; outside one, the drawing just
  // stays in the surface.
  if (!m_pWnd || !m_pImage || !m_pWnd->InPaint()) return;
  if (m_dirtyRight <= m_dirtyLeft || m_dirtyBottom <= m_dirtyTop) return;
  QWidget* widget = m_pWnd->GetWidget();
  platform_detail::WidgetHost* host = m_pWnd->GetHost();
  if (!widget || !host) return;
  const QPoint origin = host->ClientArea().topLeft();
  QPainter painter(widget);
  const QRect box(m_dirtyLeft, m_dirtyTop, m_dirtyRight - m_dirtyLeft, m_dirtyBottom - m_dirtyTop);
  painter.drawImage(origin + box.topLeft(), *m_pImage, box);
}

// Widens the box this paint has touched to include [left, right) x [top, bottom) (already clipped).
// Parts newly covered are first erased to the background so that every pixel copied to the window is
// from this paint; an operation that covers its whole box (fullyCovered) needs no erase of that box.
void PaintDC::Extend(int left, int top, int right, int bottom, bool fullyCovered) {
  if (!m_trackDirty) return;
  auto erase = [&](int l, int t, int r, int b) {
    if (r <= l || b <= t) return;
    if (fullyCovered && l >= left && r <= right && t >= top && b <= bottom) return;
    for (int y = t; y < b; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
      std::fill(row + l, row + r, m_background);
    }
  };
  if (m_dirtyRight <= m_dirtyLeft || m_dirtyBottom <= m_dirtyTop) {
    erase(left, top, right, bottom);
    m_dirtyLeft = left;
    m_dirtyTop = top;
    m_dirtyRight = right;
    m_dirtyBottom = bottom;
    return;
  }
  // Everything in the old box was erased or drawn during this paint, so erasing again would wipe
  // earlier drawing.
  if (left >= m_dirtyLeft && right <= m_dirtyRight && top >= m_dirtyTop && bottom <= m_dirtyBottom) return;
  // The box grows to the union of both. With [10,20) x [10,20) touched and [15,30) x [15,25)
  // added, it becomes [10,30) x [10,25): the strip below (y 20 to 24) and the strip on the right
  // (x 20 to 29, y 10 to 19) are erased, and the old square is kept.
  const int nl = std::min(left, m_dirtyLeft), nt = std::min(top, m_dirtyTop);
  const int nr = std::max(right, m_dirtyRight), nb = std::max(bottom, m_dirtyBottom);
  erase(nl, nt, nr, m_dirtyTop);                     // above
  erase(nl, m_dirtyBottom, nr, nb);                  // below
  erase(nl, m_dirtyTop, m_dirtyLeft, m_dirtyBottom);   // left
  erase(m_dirtyRight, m_dirtyTop, nr, m_dirtyBottom);  // right
  m_dirtyLeft = nl;
  m_dirtyTop = nt;
  m_dirtyRight = nr;
  m_dirtyBottom = nb;
}

// The border lies inside the exclusive right and bottom. Rectangle(0, 0, 4, 3) blackens rows 0 and
// 2, and in row 1 blackens x 0 and 3 around white at 1 and 2. Edges outside the image are dropped,
// not moved to its border.
BOOL PaintDC::Rectangle(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (!m_bits || right <= left || bottom <= top) return TRUE;
  const int cl = std::max(left, 0), ct = std::max(top, 0);
  const int cr = std::min(right, m_width), cb = std::min(bottom, m_height);
  if (cr <= cl || cb <= ct) return TRUE;
  Extend(cl, ct, cr, cb, true);
  const int innerLeft = std::max(left + 1, 0), innerRight = std::min(right - 1, m_width);
  const bool leftEdge = left >= 0 && left < m_width;
  const bool rightEdge = right - 1 >= 0 && right - 1 < m_width;
  for (int y = ct; y < cb; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
    if (y == top || y == bottom - 1) {
      std::fill(row + cl, row + cr, kPen);
      continue;
    }
    if (innerRight > innerLeft) std::fill(row + innerLeft, row + innerRight, kBrush);
    if (leftEdge) row[left] = kPen;
    if (rightEdge) row[right - 1] = kPen;
  }
  return TRUE;
}

void PaintDC::FillSolidRect(int left, int top, int width, int height, uint32_t rgb) {
  if (!m_bits) return;
  const int cl = std::max(left, 0), ct = std::max(top, 0);
  const int cr = std::min(left + width, m_width), cb = std::min(top + height, m_height);
  if (cr <= cl || cb <= ct) return;
  Extend(cl, ct, cr, cb, true);
  const uint32_t colour = 0xFF000000u | (rgb & 0xFFFFFFu);
  for (int y = ct; y < cb; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
    std::fill(row + cl, row + cr, colour);
  }
}

void PaintDC::EraseBackground() {
  if (!m_bits) return;
  Extend(0, 0, m_width, m_height, true);
  for (int y = 0; y < m_height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(m_bits + y * m_stride);
    std::fill(row, row + m_width, m_background);
  }
}

void PaintDC::MoveTo(int x, int y) { m_pos = Point{x, y}; }

void PaintDC::PutPixel(int x, int y) {
  // As unsigned, a negative coordinate becomes huge, so one comparison checks both bounds.
  if (static_cast<unsigned>(x) < static_cast<unsigned>(m_width) &&
      static_cast<unsigned>(y) < static_cast<unsigned>(m_height)) {
    reinterpret_cast<uint32_t*>(m_bits + y * m_stride)[x] = kPen;
  }
}

BOOL PaintDC::LineTo(int x1, int y1) {
  const int x0 = m_pos.x, y0 = m_pos.y;
  // The position moves even when nothing is drawn, so chained calls continue from the right point.
  m_pos = Point{x1, y1};
  if (!m_bits || (x0 == x1 && y0 == y1)) return TRUE;

  if (y0 == y1) {  // horizontal: [x0, x1) going right, (x1, x0] going left
    if (y0 < 0 || y0 >= m_height) return TRUE;
    // The start is drawn and the end is not, in either direction: from x 5 to x 2 gives l = 3 and
    // r = 6, so 3, 4 and 5.
    int l = x0 < x1 ? x0 : x1 + 1, r = x0 < x1 ? x1 : x0 + 1;
    l = std::max(l, 0);
    r = std::min(r, m_width);
    if (r <= l) return TRUE;
    Extend(l, y0, r, y0 + 1, true);
    auto* row = reinterpret_cast<uint32_t*>(m_bits + y0 * m_stride);
    std::fill(row + l, row + r, kPen);
    return TRUE;
  }
  if (x0 == x1) {  // vertical, likewise
    if (x0 < 0 || x0 >= m_width) return TRUE;
    int t = y0 < y1 ? y0 : y1 + 1, b = y0 < y1 ? y1 : y0 + 1;
    t = std::max(t, 0);
    b = std::min(b, m_height);
    if (b <= t) return TRUE;
    Extend(x0, t, x0 + 1, b, true);
    uint8_t* p = m_bits + t * m_stride + x0 * 4;
    for (int y = t; y < b; ++y, p += m_stride) *reinterpret_cast<uint32_t*>(p) = kPen;
    return TRUE;
  }

  // Sloped: Bresenham over the major axis with the original platform's tie rule. The octants are
  // numbered clockwise from +x with y growing downward; lines in octants 3, 5, 6 and 8 take the minor
  // step on an exact tie (bias 1), the others do not. The end point is left out.
  const int dx = x1 - x0, dy = y1 - y0;
  const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  int octant;
  // An exact diagonal fails the strict comparisons and counts as y-major; it steps on both axes
  // each time anyway.
  if (dy > 0) octant = dx > 0 ? (dx > dy ? 1 : 2) : (-dx > dy ? 4 : 3);
  else octant = dx < 0 ? (-dx > -dy ? 5 : 6) : (dx > -dy ? 8 : 7);
  // The bias matters only when err is exactly 0. From (0,0) to (4,2), octant 1, the pixels are
  // (0,0), (1,0), (2,1), (3,1); back from (4,2), octant 5, they are (4,2), (3,1), (2,1), (1,0).
  // Both directions thus share their inner pixels.
  const int bias = (octant == 3 || octant == 5 || octant == 6 || octant == 8) ? 1 : 0;
  const bool xMajor = octant == 1 || octant == 4 || octant == 5 || octant == 8;
  const int xInc = dx > 0 ? 1 : -1, yInc = dy > 0 ? 1 : -1;

  const int bl = std::max(std::min(x0, x1), 0), br = std::min(std::max(x0, x1) + 1, m_width);
  const int bt = std::max(std::min(y0, y1), 0), bb = std::min(std::max(y0, y1) + 1, m_height);
  if (br <= bl || bb <= bt) return TRUE;
  Extend(bl, bt, br, bb, false);
  // With both ends in the image every pixel between them is too, so the fast loop can step a
  // pointer unchecked.
  const bool inside = std::min(x0, x1) >= 0 && std::max(x0, x1) < m_width && std::min(y0, y1) >= 0 &&
                      std::max(y0, y1) < m_height;

  // One loop for both major axes: a pixel per step along the major axis, plus a step along the minor
  // axis whenever the error term says so.
  const int major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
  int err = 2 * minor - major;
  const int errMinor = 2 * minor - 2 * major, errMajor = 2 * minor;
  if (inside) {
    const intptr_t rowStep = yInc * (m_stride / 4);
    const intptr_t majorStep = xMajor ? xInc : rowStep, minorStep = xMajor ? rowStep : xInc;
    uint32_t* p = reinterpret_cast<uint32_t*>(m_bits + y0 * m_stride) + x0;
    for (int n = major; n > 0; --n) {
      *p = kPen;
      if (err + bias > 0) {
        p += minorStep;
        err += errMinor;
      } else {
        err += errMajor;
      }
      p += majorStep;
    }
  } else {
    const int majorX = xMajor ? xInc : 0, majorY = xMajor ? 0 : yInc;
    int x = x0, y = y0;
    for (int n = major; n > 0; --n) {
      PutPixel(x, y);
      if (err + bias > 0) {
        // The major axis moves below in any case, so this adds only the minor step: for an x-major
        // line xInc - majorX is 0.
        x += xInc - majorX;
        y += yInc - majorY;
        err += errMinor;
      } else {
        err += errMajor;
      }
      x += majorX;
      y += majorY;
    }
  }
  return TRUE;
}

// The observer hears of every call, even with a null icon or nothing visible. FALSE means there is
// no image to draw; a fully clipped icon still gives TRUE.
BOOL PaintDC::DrawIcon(int x, int y, HICON icon) {
  if (const DrawIconObserver& observer = IconObserver()) observer(m_pWnd, x, y, icon);
  if (!icon) return FALSE;
  const QImage& image = platform_detail::CachedIconImage(icon, GetSystemMetrics(SM_CXICON));
  if (image.isNull()) return FALSE;
  if (!m_bits) return TRUE;
  const int cl = std::max(x, 0), ct = std::max(y, 0);
  const int cr = std::min(x + image.width(), m_width), cb = std::min(y + image.height(), m_height);
  if (cr <= cl || cb <= ct) return TRUE;
  // Transparent pixels are skipped below, so such an icon needs its box erased first or old
  // surface pixels would show through.
  Extend(cl, ct, cr, cb, !platform_detail::IconHasTransparency(icon, GetSystemMetrics(SM_CXICON)));
  for (int row = ct; row < cb; ++row) {
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(row - y));
    auto* dst = reinterpret_cast<uint32_t*>(m_bits + row * m_stride);
    for (int col = cl; col < cr; ++col) {
      const uint32_t pixel = src[col - x];
      if (pixel >> 24) dst[col] = pixel;
    }
  }
  return TRUE;
}
