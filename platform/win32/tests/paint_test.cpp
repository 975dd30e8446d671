// SPDX-License-Identifier: MIT
// Painting on GDI over a long run: a paint context gives back every GDI object it takes, whether it
// paints inside the system's paint message (BeginPaint) or is opened by a handler the program calls
// itself, outside one (the window's DC). An acquisition paints the view hundreds of times a minute;
// an object kept per paint ends in a process without GDI handles.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform.h"
#include "testing.h"
#include "waveform.h"

void register_timer_template();

static WinApp g_test_app(nullptr);

namespace {

constexpr int kTemplate = 7400;  // the timer tests' small dialog, painted here
constexpr int kPaints = 1000;

// Each paint draws the waveform view's picture (clipped to the small dialog): a frame and lines.
class PaintedDialog : public Dialog {
public:
    PaintedDialog() : Dialog(kTemplate)
    {
        for (int i = 0; i < kWaveformSamples; ++i) m_samples[i] = static_cast<uint8_t>(i * 37);
    }
    int m_paints = 0;
    uint8_t m_samples[kWaveformSamples];

    afx_msg void OnPaint() override
    {
        PaintDC dc(this);
        draw_waveform(dc, m_samples);
        ++m_paints;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PaintedDialog, Dialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

// GDI objects the process holds. Windows counts them for us (GetGuiResources). Wine does not: the
// call fails with ERROR_CALL_NOT_IMPLEMENTED. Its handle table answers GetObjectType for an index
// alone, though, so there the live objects are counted over the table's 65536 entries.
int gdi_objects_of_process()
{
    SetLastError(0);
    const WinDWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return static_cast<int>(counted);
    int live = 0;
    for (WinUINT_PTR index = 1; index < 0x10000; ++index) live += GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0;
    return live;
}

struct PaintPath {
    const char* name;
    std::function<void(PaintedDialog&)> paint;
};
void PrintTo(const PaintPath& path, std::ostream* os) { *os << path.name; }

class Win32PaintTest : public ::testing::TestWithParam<PaintPath> {
protected:
    static void SetUpTestSuite() { register_timer_template(); }
    void SetUp() override
    {
        ASSERT_TRUE(dlg_.Create());
        ShowWindow(native_widget(&dlg_), SW_SHOW);
    }
    PaintedDialog dlg_;
};

// A few paints first, so that whatever GDI keeps for the first paint of a window (its DC cache,
// the dialog's font) is there before the count.
TEST_P(Win32PaintTest, AThousandPaintsKeepNoGdiObject)
{
    const PaintPath& path = GetParam();
    for (int i = 0; i < 10; ++i) path.paint(dlg_);
    const int paints_before = dlg_.m_paints;
    const int before = gdi_objects_of_process();
    ASSERT_GT(before, 0) << "no count of GDI objects";
    for (int i = 0; i < kPaints; ++i) path.paint(dlg_);
    const int after = gdi_objects_of_process();
    EXPECT_EQ(dlg_.m_paints - paints_before, kPaints);
    EXPECT_LT(after - before, 10) << "GDI objects: " << before << " before " << kPaints << " paints, " << after
                                  << " after";
}

INSTANTIATE_TEST_SUITE_P(Paths, Win32PaintTest,
    ::testing::Values(
        // The system's paint message: an invalidated window painted at once.
        PaintPath{"PaintMessage",
            [](PaintedDialog& dlg) {
                InvalidateRect(native_widget(&dlg), nullptr, TRUE);
                UpdateWindow(native_widget(&dlg));
            }},
        // The handler called by the program itself, outside any paint message.
        PaintPath{"CalledOutsideAPaintMessage", [](PaintedDialog& dlg) { dlg.SendMessage(WM_PAINT, 0, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
