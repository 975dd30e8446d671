// SPDX-License-Identifier: MIT
// The original platform's pixel rules for rectangles and lines, on a plain buffer of 32-bit pixels
// (0xAARRGGBB). The Qt paint context draws through these functions, and so does any program that
// must draw exactly what a window shows without one (the command-line tool's plot).
//
// This folder depends on the C++ standard library only: no Qt, no window system.
#pragma once

#include <cstdint>

namespace korvane::raster {

constexpr uint32_t kPen = 0xFF000000u;    // the default pen: black, one pixel wide
constexpr uint32_t kBrush = 0xFFFFFFFFu;  // the default brush: white

// Called with the clipped box [left, right) x [top, bottom) an operation is about to write, before it
// writes; fully_covered tells whether every pixel of the box gets written.
using TouchFn = void (*)(void* context, int left, int top, int right, int bottom, bool fully_covered);

struct Canvas {
    uint32_t* bits = nullptr;
    intptr_t stride = 0;  // pixels from one row to the next
    int width = 0, height = 0;
    TouchFn touch = nullptr;
    void* context = nullptr;
};

// A rectangle with the pen's outline and the brush's fill; right and bottom are outside it.
void rectangle(const Canvas& canvas, int left, int top, int right, int bottom);

// A line with the pen from (x0, y0) to (x1, y1), the end point left out.
void line(const Canvas& canvas, int x0, int y0, int x1, int y1);

// The two calls above with a paint context's current position (MoveTo, LineTo), so that drawing code
// written for a paint context draws the same pixels on a plain buffer.
class Painter {
public:
    explicit Painter(const Canvas& canvas) : canvas_(canvas) {}
    void Rectangle(int left, int top, int right, int bottom) { raster::rectangle(canvas_, left, top, right, bottom); }
    void MoveTo(int x, int y)
    {
        x_ = x;
        y_ = y;
    }
    void LineTo(int x, int y)
    {
        raster::line(canvas_, x_, y_, x, y);
        MoveTo(x, y);
    }

private:
    Canvas canvas_;
    int x_ = 0, y_ = 0;
};

}  // namespace korvane::raster
