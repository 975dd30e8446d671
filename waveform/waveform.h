// SPDX-License-Identifier: MIT
// The waveform view's drawing steps: one block's line graph in its frame, for any pen.
// This folder depends on the C++ standard library only: no platform, no card library.
//
// The waveform view's picture, written once: one block of 512 samples as a line graph in a frame
// 512 pixels wide and 257 high. The test program's view draws it through its paint context, the
// command-line tool's plot through platform/raster, and the platform's paint tests and benchmarks
// take it as the view's workload, so all of them draw the same pixels from the same steps.
//
// `Pen` is anything with a paint context's three calls, in the original platform's pixel rules:
//   Rectangle(left, top, right, bottom)  outline in the pen, inside in the brush; right and bottom
//                                        are outside it
//   MoveTo(x, y)                         sets the current position
//   LineTo(x, y)                         a line from the current position, its end point left out;
//                                        the end point becomes the current position
// with the default pen (black, one pixel) and brush (white). PaintDC is one; korvane::raster::Painter another.
#pragma once

#include <cstdint>

constexpr int kWaveformSamples = 512;  // one block of channel three, a column each
constexpr int kWaveformWidth = 512;
constexpr int kWaveformHeight = 257;  // rows 0 to 256: every sample value has a row inside the frame
constexpr int kWaveformMidRow = 128;

// The row sample s lands on: 0 on the frame's bottom edge, 128 on the mid line, 255 on row 1.
constexpr int waveform_row(uint8_t sample) { return 256 - sample; }

// The frame and the mid line. The frame's white fill erases the previous trace, so it goes first.
template <class Pen>
void draw_waveform_frame(Pen& pen)
{
    pen.Rectangle(0, 0, kWaveformWidth, kWaveformHeight);
    pen.MoveTo(0, kWaveformMidRow);
    pen.LineTo(kWaveformWidth, kWaveformMidRow);
}

// The whole picture of kWaveformSamples samples: the frame, then the trace over it, one segment from
// each sample to the next.
template <class Pen>
void draw_waveform(Pen& pen, const uint8_t* samples)
{
    draw_waveform_frame(pen);
    pen.MoveTo(0, waveform_row(samples[0]));
    for (int i = 1; i < kWaveformSamples; ++i) pen.LineTo(i, waveform_row(samples[i]));
}
