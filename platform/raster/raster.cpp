// SPDX-License-Identifier: MIT
// Rectangles and lines pixel by pixel on a plain 32-bit buffer, by the original platform's rules.
#include "raster.h"

#include <algorithm>

namespace korvane::raster {

namespace {

void touch(const Canvas& c, int left, int top, int right, int bottom, bool fully_covered)
{
    if (c.touch) c.touch(c.context, left, top, right, bottom, fully_covered);
}

uint32_t* row_start(const Canvas& c, int y) { return c.bits + y * c.stride; }

void put_pixel(const Canvas& c, int x, int y)
{
    if (static_cast<unsigned>(x) < static_cast<unsigned>(c.width) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(c.height)) {
        row_start(c, y)[x] = kPen;
    }
}

}  // namespace

void rectangle(const Canvas& c, int left, int top, int right, int bottom)
{
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (!c.bits || right <= left || bottom <= top) return;
    const int cl = std::max(left, 0), ct = std::max(top, 0);
    const int cr = std::min(right, c.width), cb = std::min(bottom, c.height);
    if (cr <= cl || cb <= ct) return;
    touch(c, cl, ct, cr, cb, true);
    const int inner_left = std::max(left + 1, 0), inner_right = std::min(right - 1, c.width);
    const bool left_edge = left >= 0 && left < c.width;
    const bool right_edge = right - 1 >= 0 && right - 1 < c.width;
    for (int y = ct; y < cb; ++y) {
        uint32_t* row = row_start(c, y);
        if (y == top || y == bottom - 1) {
            std::fill(row + cl, row + cr, kPen);
            continue;
        }
        if (inner_right > inner_left) std::fill(row + inner_left, row + inner_right, kBrush);
        if (left_edge) row[left] = kPen;
        if (right_edge) row[right - 1] = kPen;
    }
}

void line(const Canvas& c, int x0, int y0, int x1, int y1)
{
    if (!c.bits || (x0 == x1 && y0 == y1)) return;

    if (y0 == y1) {  // horizontal: [x0, x1) going right, (x1, x0] going left
        if (y0 < 0 || y0 >= c.height) return;
        int l = x0 < x1 ? x0 : x1 + 1, r = x0 < x1 ? x1 : x0 + 1;
        l = std::max(l, 0);
        r = std::min(r, c.width);
        if (r <= l) return;
        touch(c, l, y0, r, y0 + 1, true);
        uint32_t* row = row_start(c, y0);
        std::fill(row + l, row + r, kPen);
        return;
    }
    if (x0 == x1) {  // vertical, likewise
        if (x0 < 0 || x0 >= c.width) return;
        int t = y0 < y1 ? y0 : y1 + 1, b = y0 < y1 ? y1 : y0 + 1;
        t = std::max(t, 0);
        b = std::min(b, c.height);
        if (b <= t) return;
        touch(c, x0, t, x0 + 1, b, true);
        uint32_t* p = row_start(c, t) + x0;
        for (int y = t; y < b; ++y, p += c.stride) *p = kPen;
        return;
    }

    // Sloped: Bresenham over the major axis with the original platform's tie rule. The octants are
    // numbered clockwise from +x with y growing downward; lines in octants 3, 5, 6 and 8 take the minor
    // step on an exact tie (bias 1), the others do not. The end point is left out.
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    int octant;
    if (dy > 0)
        octant = dx > 0 ? (dx > dy ? 1 : 2) : (-dx > dy ? 4 : 3);
    else
        octant = dx < 0 ? (-dx > -dy ? 5 : 6) : (dx > -dy ? 8 : 7);
    const int bias = (octant == 3 || octant == 5 || octant == 6 || octant == 8) ? 1 : 0;
    const bool x_major = octant == 1 || octant == 4 || octant == 5 || octant == 8;
    const int x_inc = dx > 0 ? 1 : -1, y_inc = dy > 0 ? 1 : -1;

    const int bl = std::max(std::min(x0, x1), 0), br = std::min(std::max(x0, x1) + 1, c.width);
    const int bt = std::max(std::min(y0, y1), 0), bb = std::min(std::max(y0, y1) + 1, c.height);
    if (br <= bl || bb <= bt) return;
    touch(c, bl, bt, br, bb, false);
    const bool inside =
        std::min(x0, x1) >= 0 && std::max(x0, x1) < c.width && std::min(y0, y1) >= 0 && std::max(y0, y1) < c.height;

    // One loop for both major axes: a pixel per step along the major axis, plus a step along the minor
    // axis whenever the error term says so.
    const int major = x_major ? adx : ady, minor = x_major ? ady : adx;
    int err = 2 * minor - major;
    const int err_minor = 2 * minor - 2 * major, err_major = 2 * minor;
    if (inside) {
        const intptr_t row_step = y_inc * c.stride;
        const intptr_t major_step = x_major ? x_inc : row_step, minor_step = x_major ? row_step : x_inc;
        uint32_t* p = row_start(c, y0) + x0;
        for (int n = major; n > 0; --n) {
            *p = kPen;
            if (err + bias > 0) {
                p += minor_step;
                err += err_minor;
            } else {
                err += err_major;
            }
            p += major_step;
        }
    } else {
        const int major_x = x_major ? x_inc : 0, major_y = x_major ? 0 : y_inc;
        int x = x0, y = y0;
        for (int n = major; n > 0; --n) {
            put_pixel(c, x, y);
            if (err + bias > 0) {
                x += x_inc - major_x;
                y += y_inc - major_y;
                err += err_minor;
            } else {
                err += err_major;
            }
            x += major_x;
            y += major_y;
        }
    }
}

}  // namespace korvane::raster
