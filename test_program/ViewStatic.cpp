// SPDX-License-Identifier: MIT
// The waveform view: its first two sine periods, the blocks it is given, and its painting.
#include "ViewStatic.h"

#include <cmath>

BEGIN_MESSAGE_MAP(ViewStatic, StaticControl)
ON_WM_PAINT()
END_MESSAGE_MAP()

// Two periods of a sine, 256 samples each. The constant is slightly below pi
// on purpose: with full-precision pi the two peaks compute to 256, which does
// not fit a sample; with this one they are 255.
ViewStatic::ViewStatic()
{
    for (int i = 0; i < kSamples; ++i) {
        const double phase = static_cast<double>(2 * i) * 3.1415926 / 256;
        m_data[i] = static_cast<uint8_t>(static_cast<int>(std::sin(phase) * 128 + 128));
    }
}

ViewStatic::~ViewStatic() = default;

void ViewStatic::SetData(uint32_t length, const uint8_t* data)
{
    for (uint32_t i = 0; i < kSamples && i < length; ++i) m_data[i] = data[i];
    Invalidate(TRUE);
}

// Drawn with the context's default pen and brush (waveform.h has the steps).
void ViewStatic::OnPaint()
{
    PaintDC dc(this);
    draw_waveform(dc, m_data);
}
