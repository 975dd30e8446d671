// SPDX-License-Identifier: MIT
// The waveform view: one block of 512 samples drawn as a line graph,
// 512 pixels wide and 257 high, over the static control it takes over.
#pragma once

#include <cstdint>

#include "waveform.h"
#include "platform/platform.h"

class ViewStatic : public StaticControl {
public:
    static constexpr int kSamples = kWaveformSamples;

    ViewStatic();
    ~ViewStatic() override;

    // Copies the first min(length, 512) samples and schedules a repaint;
    // samples beyond `length` keep what they showed.
    void SetData(uint32_t length, const uint8_t* data);

    const uint8_t* Data() const { return m_data; }

protected:
    void OnPaint() override;
    DECLARE_MESSAGE_MAP()

private:
    uint8_t m_data[kSamples];
};
