// SPDX-License-Identifier: MIT
// The program's tests that hold on either backend, one source for both: the test dialog as built
// from template 102 (sizes, texts, tab order, Escape and Enter), the view's pixels against the
// reference images, the switch and its timer, the About box from the system menu, message boxes,
// and the program without its card library (the binding's stand-ins). They drive the windows only
// through the platform's test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "KorvaneTestDlg.h"
#include "trace_fixture.h"
#include "waveform.h"
#include "test_support/test_support.h"

static WinApp g_test_app(nullptr);

namespace {

using korvane::test_support::click_control;
using korvane::test_support::TickCountingDlg;

class ProgramTest : public ::testing::Test {
protected:
    // The dialog is the main window, as in the program: the owner of its message boxes and of
    // the About box.
    void SetUp() override
    {
        dlg_ = korvane::test_support::show_dialog();
        ASSERT_NE(dlg_, nullptr);
        g_test_app.m_pMainWnd = dlg_.get();
        korvane::test_driver::Pump(100);
    }
    void TearDown() override
    {
        SetPerformanceCounterSource(nullptr, 0);
        g_test_app.m_pMainWnd = nullptr;
    }
    std::unique_ptr<TickCountingDlg> dlg_;
};

// ------------------------------------------------------------------ the window

// Dialog units to pixels as the system's dialog manager maps them: MulDiv with the base units of the
// dialog's font (x / 4, y / 8).
Rect from_dialog_units(const Rect& units, const Rect& base)
{
    const int left = MulDiv(units.left, base.Width(), 4), top = MulDiv(units.top, base.Height(), 8);
    return Rect{
        left, top, left + MulDiv(units.Width(), base.Width(), 4), top + MulDiv(units.Height(), base.Height(), 8)};
}

// Template 102 in dialog units: the client area, then each control with its text.
struct ControlCase {
    int id;
    const char* text;
    Rect units;
    Rect pixels;  // with the base units 6 x 12 of 宋体 9 pt
};
const ControlCase kControls[] = {
    {0, nullptr, {0, 0, 414, 187}, {0, 0, 621, 281}},
    {1000, "", {7, 7, 350, 180}, {11, 11, 526, 271}},
    {1001, "查找设备", {357, 7, 407, 21}, {536, 11, 611, 32}},
    {1002, "打开", {357, 45, 407, 59}, {536, 68, 611, 89}},
    {1003, "关闭", {357, 65, 407, 79}, {536, 98, 611, 119}},
    {1004, "读通道二", {357, 85, 407, 99}, {536, 128, 611, 149}},
    {1006, "读通道三", {357, 104, 407, 118}, {536, 156, 611, 177}},
    {1007, "速度测试", {357, 125, 407, 139}, {536, 188, 611, 209}},
    {1008, "开关", {357, 151, 407, 165}, {536, 227, 611, 248}},
};

bool same_rect(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// With the font's base units 6 x 12 (SimSun's, and AR PL UMing's on Qt) the window has the figures
// of the table. Wine's GDI gives AR PL UMing a height of 13 (its OS/2 win ascent and descent add up to
// 1072/1024 em, SimSun's to exactly one em): then the system's dialog manager must still map the
// template with the same rule as our Qt backend does.
TEST_F(ProgramTest, WindowFromDialogUnits)
{
    const Rect base = dlg_->GetBaseUnits();
    EXPECT_EQ(base.Width(), 6);
    ASSERT_TRUE(base.Height() == 12 || base.Height() == 13) << base.Height();
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.id);
        Rect shown;
        if (c.id == 0) {
            dlg_->GetClientRect(&shown);
        } else {
            Wnd* item = dlg_->GetDlgItem(c.id);
            ASSERT_NE(item, nullptr);
            String text;
            item->GetWindowText(text);
            EXPECT_STREQ(text.GetString(), c.text);
            EXPECT_EQ(korvane::test_driver::CharactersWithoutGlyph(dlg_.get(), c.id), "") << "shown as boxes";
            EXPECT_TRUE(item->IsWindowVisible());
            shown = korvane::test_driver::ControlRect(dlg_.get(), c.id);
        }
        const Rect expected = base.Height() == 12 ? c.pixels : from_dialog_units(c.units, base);
        EXPECT_TRUE(same_rect(shown, expected))
            << shown.left << "," << shown.top << " " << shown.Width() << "x" << shown.Height();
    }
}

// Template order is the tab order: the combo box comes fifth, and the view takes no focus.
TEST_F(ProgramTest, TabOrderIsTemplateOrder)
{
    EXPECT_EQ(korvane::test_driver::FocusedId(dlg_.get()), 1001);
    for (int id : {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1001}) {
        korvane::test_driver::PressKey(dlg_.get(), korvane::test_driver::kTab);
        EXPECT_EQ(korvane::test_driver::FocusedId(dlg_.get()), id);
    }
}

// ------------------------------------------------------------------ the modal run

// Escape ends the modal run as Cancel; Enter, with the focus on the combo box (no push button),
// as OK.
TEST(ProgramModalTest, EscapeCancelsEnterOutsideAnyButtonConfirms)
{
    {
        TickCountingDlg dlg;
        korvane::test_driver::Later(
            300, [] { korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kEscape); });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    {
        TickCountingDlg dlg;
        korvane::test_driver::Later(300, [] {
            for (int i = 0; i < 4; ++i) korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kTab);
            korvane::test_driver::Later(
                200, [] { korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kReturn); });
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
}

// ------------------------------------------------------------------ the view's pixels

// The view's client area as black (0) and white (1) pixels over the drawn 512 x 257.
std::vector<uint8_t> drawn_area(Wnd* view)
{
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = korvane::test_driver::ClientPixels(view, &width, &height);
    std::vector<uint8_t> bits;
    if (width < 512 || height < 257) return bits;
    for (int y = 0; y < 257; ++y) {
        for (int x = 0; x < 512; ++x) bits.push_back(pixels[static_cast<size_t>(y) * width + x] == 0xFFFFFF ? 1 : 0);
    }
    return bits;
}

// The reference images of fixtures/ (README.md there), computed from the drawing rules alone.
const char* const kPixelCases[] = {"initial_sine.trace", "full_swing.trace", "random_seed_8.trace"};

// Our paint context's line rules (Qt) and the system's GDI (Win32) give the reference's pixels, the
// ones that join two samples included; the initial sine is the view's own block.
TEST_F(ProgramTest, ViewPixelsMatchTheReferenceImages)
{
    for (const char* name : kPixelCases) {
        SCOPED_TRACE(name);
        TraceFixture reference;
        std::string error;
        ASSERT_TRUE(read_trace_fixture(std::string(KORVANE_TRACE_FIXTURES) + "/" + name, &reference, &error)) << error;
        if (name == kPixelCases[0])
            ASSERT_TRUE(std::equal(reference.samples.begin(), reference.samples.end(), dlg_->m_view.Data()));
        else
            dlg_->m_view.SetData(TraceFixture::kWidth, reference.samples.data());
        const std::vector<uint8_t> shown = drawn_area(&dlg_->m_view);
        ASSERT_EQ(shown.size(), size_t(TraceFixture::kWidth) * TraceFixture::kHeight);
        int differing = 0;
        std::string first;
        for (int y = 0; y < TraceFixture::kHeight; ++y) {
            for (int x = 0; x < TraceFixture::kWidth; ++x) {
                if ((shown[static_cast<size_t>(y) * TraceFixture::kWidth + x] == 0) == reference.is_black(x, y))
                    continue;
                if (differing++ < 10) first += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
        EXPECT_EQ(differing, 0) << "differing pixels, the first:" << first;
    }
}

// At the system's DPI the view's picture grows with the dialog and its fonts: the frame of 512 x 257
// pixels of a 96-dpi screen spans dpi / 96 times as many, the mid line and every sample's point
// scaled alike, the lines one pixel wide (at 96 dpi the reference images above hold pixel for pixel).
// Under Wine it runs at 144 dpi as well (win32/high_dpi_test.sh), where KORVANE_EXPECT_DPI says what
// the screen is set to.
TEST_F(ProgramTest, ViewGrowsWithTheScreensDpi)
{
    const int dpi = korvane::test_driver::DrawingDpi();
    if (const char* expected = std::getenv("KORVANE_EXPECT_DPI")) {
        ASSERT_EQ(dpi, std::atoi(expected));
    }
    const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    // The dialog's font, and with it every size in dialog units, grows alike: 宋体 9 pt is 12 pixels
    // high at 96 dpi (13 in the face Wine falls back to).
    EXPECT_GE(dlg_->GetBaseUnits().Height(), scaled(12));
    uint8_t block[kWaveformSamples];
    for (int i = 0; i < kWaveformSamples; ++i) block[i] = static_cast<uint8_t>(i < 256 ? i : 511 - i);
    dlg_->m_view.SetData(kWaveformSamples, block);
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = korvane::test_driver::ClientPixels(&dlg_->m_view, &width, &height);
    const auto black = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && pixels[static_cast<size_t>(y) * width + x] == 0;
    };
    // The system's mapping and MulDiv may round a half pixel apart: a point is found within one pixel.
    const auto black_near = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (black(x + dx, y + dy)) return true;
            }
        }
        return false;
    };
    int right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (black(x, y)) right = std::max(right, x), bottom = std::max(bottom, y);
        }
    }
    EXPECT_NEAR(right, scaled(kWaveformWidth) - 1, 1) << "the frame's right edge, in a client area " << width;
    EXPECT_NEAR(bottom, scaled(kWaveformHeight) - 1, 1) << "the frame's bottom edge, in a client area " << height;
    int missing = 0;
    for (int x = 0; x < scaled(kWaveformWidth); x += 8) missing += black_near(x, scaled(kWaveformMidRow)) ? 0 : 1;
    EXPECT_EQ(missing, 0) << "columns without the mid line";
    std::string first;
    for (int i = 0; i < kWaveformSamples; ++i) {
        if (black_near(scaled(i), scaled(waveform_row(block[i])))) continue;
        if (missing++ < 5) first += " " + std::to_string(i);
    }
    EXPECT_EQ(missing, 0) << "samples without their point, the first:" << first;
}

// ------------------------------------------------------------------ switch, timer, About

TEST_F(ProgramTest, SwitchRunsAndStopsTheTimer)
{
    EXPECT_EQ(dlg_->m_bSwitch, 1);
    click_control(*dlg_, IDC_SWITCH);
    EXPECT_EQ(dlg_->IsDlgButtonChecked(IDC_SWITCH), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(dlg_->m_bSwitch, 0);
    korvane::test_driver::Pump(300);
    EXPECT_GT(dlg_->m_nTicks, 10);

    click_control(*dlg_, IDC_SWITCH);
    EXPECT_EQ(dlg_->IsDlgButtonChecked(IDC_SWITCH), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(dlg_->m_bSwitch, 1);
    const long stopped = dlg_->m_nTicks;
    korvane::test_driver::Pump(100);
    EXPECT_EQ(dlg_->m_nTicks, stopped);
}

// The system menu ends with a separator and the About entry; the entry opens the About box, under
// which the acquisition goes on, and the main window takes input again once it is gone.
TEST_F(ProgramTest, AboutBoxFromTheSystemMenuWhileAcquiring)
{
    Menu* menu = dlg_->GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    const auto& items = menu->Items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_TRUE(items[items.size() - 2].flags & MF_SEPARATOR);
    EXPECT_EQ(items.back().id, static_cast<UINT_PTR>(IDM_ABOUTBOX));
    EXPECT_EQ(items.back().text, "关于 KorvaneTest(&A)...");

    click_control(*dlg_, IDC_SWITCH);
    std::string title;
    long ticks_before = 0, ticks_under = 0;
    korvane::test_driver::Later(300, [&] {
        title = korvane::test_driver::ModalWindowTitle();
        ticks_under = dlg_->m_nTicks - ticks_before;
        korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kEscape);
    });
    ticks_before = dlg_->m_nTicks;
    dlg_->SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);  // the low four bits are the system's
    EXPECT_EQ(title, "关于 KorvaneTest");
    EXPECT_GT(ticks_under, 10);
    EXPECT_TRUE(dlg_->IsWindowEnabled()) << "the main window stays disabled after the About box";
    EXPECT_EQ(dlg_->m_bSwitch, 0);
    click_control(*dlg_, IDC_SWITCH);
}

// The About item shows its text in a font that has its glyphs, on a plain Wine prefix too, whose
// menu font has no Chinese.
TEST_F(ProgramTest, AboutItemOfTheSystemMenuShowsItsText)
{
    std::string missing = "(not asked)";
    EXPECT_EQ(korvane::test_driver::SystemMenuItemText(dlg_.get(), IDM_ABOUTBOX, &missing), "关于 KorvaneTest(&A)...");
    EXPECT_EQ(missing, "") << "shown as boxes";
}

// A right click on the dialog's empty area opens the system menu, and its About entry opens the
// About box as from Alt+Space; on a control (a button, or the view, a static one) it opens none.
TEST_F(ProgramTest, RightClickOnTheEmptyAreaOpensTheSystemMenu)
{
    auto centre = [](const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    for (int id : {IDC_FIND_DEVICE, 1000}) {
        SCOPED_TRACE(id);
        bool menu = true;
        korvane::test_driver::Later(200, [&] { menu = korvane::test_driver::ChooseFromOpenMenu(0); });
        korvane::test_driver::RightClick(dlg_.get(), centre(korvane::test_driver::ControlRect(dlg_.get(), id)));
        korvane::test_driver::Pump(400);
        EXPECT_FALSE(menu);
    }

    const Rect last = korvane::test_driver::ControlRect(dlg_.get(), IDC_SWITCH);  // below it: nothing
    bool menu = false;
    std::string title;
    korvane::test_driver::Later(200, [&] {
        menu = korvane::test_driver::ChooseFromOpenMenu(IDM_ABOUTBOX);
        korvane::test_driver::Later(300, [&] {
            title = korvane::test_driver::ModalWindowTitle();
            korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kEscape);
        });
    });
    korvane::test_driver::RightClick(dlg_.get(), Point{(last.left + last.right) / 2, last.bottom + 4});
    korvane::test_driver::Pump(800);
    EXPECT_TRUE(menu);
    EXPECT_EQ(title, "关于 KorvaneTest");
}

// ------------------------------------------------------------------ without the card library

// Message boxes show the text, in a font that has its glyphs, with one button, no icon, and the
// program's name as their title: its executable's file name without the folder or the extension
// (this test's KorvaneTest_Program.exe on Windows). The main window they were shown over takes
// input again.
TEST_F(ProgramTest, FindWithoutTheLibraryReportsNoDevice)
{
    ASSERT_FALSE(dlg_->m_card.IsLoaded());
    korvane::test_support::MessageBoxes boxes;
    click_control(*dlg_, IDC_FIND_DEVICE);
    click_control(*dlg_, IDC_FIND_DEVICE);
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_TRUE(dlg_->IsWindowEnabled());
    for (const auto& box : boxes.shown()) {
        EXPECT_EQ(box.text, "未发现设备!");
        EXPECT_EQ(box.missingGlyphs, "") << "shown as boxes";
        EXPECT_EQ(box.title, "KorvaneTest_Program");
        EXPECT_EQ(box.buttons.size(), 1u);
        EXPECT_FALSE(box.hasIcon);
    }
    // The other buttons report nothing and change nothing.
    for (int id : {IDC_OPEN_DEVICE, IDC_CLOSE_DEVICE, IDC_READ_CHANNEL2}) click_control(*dlg_, id);
    EXPECT_EQ(boxes.count(), 2u);
}

// A message box shows all of its text, wherever its font came from: a short line, and one longer
// than the box the system first made for it (its glyphs in the face the backend may give it are
// wider than the missing-glyph boxes the system measured).
TEST_F(ProgramTest, MessageBoxTextShowsInFull)
{
    std::string long_line;
    for (int i = 0; i < 12; ++i) long_line += "未发现设备!";
    for (const std::string& text : {std::string("未发现设备!"), long_line}) {
        SCOPED_TRACE(text);
        korvane::test_support::MessageBoxes boxes;
        dlg_->MessageBox(text.c_str());
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].missingGlyphs, "") << "shown as boxes";
        EXPECT_TRUE(boxes[0].textFits) << "the text is cut off";
    }
}

// Every wrapper of the binding falls back to what its callers already handle.
TEST(ProgramBindingTest, WithoutTheLibraryEveryEntryFallsBack)
{
    MyDAQCard card;
    EXPECT_FALSE(card.IsLoaded());
    EXPECT_EQ(int(card.Init()), 0);
    EXPECT_EQ(card.Open(0), 1u);
    card.Close();

    std::array<uint8_t, 512> block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto before = block;
    EXPECT_EQ(card.ReadChannel3(512, block.data()), 1);
    EXPECT_EQ(block, before);
    EXPECT_EQ(int(card.ReadChannel(512, block.data())), int(before[0]));
    EXPECT_EQ(block, before);
    EXPECT_EQ(card.WriteChannel(4, block.data()), 1);
}

// Every button still does its job: find reports no card, the speed test ends at its first read,
// which fails, the switch runs its timer.
TEST_F(ProgramTest, EveryButtonWorksWithoutTheLibrary)
{
    korvane::test_support::MessageBoxes boxes;
    for (int id :
        {IDC_FIND_DEVICE, IDC_OPEN_DEVICE, IDC_READ_CHANNEL2, IDC_READ_CHANNEL3, IDC_CLOSE_DEVICE, IDC_SPEED_TEST})
        click_control(*dlg_, id);
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes[0].text, "未发现设备!");
    const std::string failed = ",第 1 次读取失败";
    EXPECT_TRUE(boxes[1].text.size() >= failed.size() &&
                boxes[1].text.compare(boxes[1].text.size() - failed.size(), failed.size(), failed) == 0)
        << boxes[1].text;
    click_control(*dlg_, IDC_SWITCH);
    EXPECT_TRUE(korvane::test_support::wait_for_ticks(*dlg_, 1));
    click_control(*dlg_, IDC_SWITCH);
}

// Counter readings half a second apart: the 1000 reads take 0.5 s on the fake counter.
int64_t g_fake_now = 0;
int64_t half_second_steps()
{
    const int64_t now = g_fake_now;
    g_fake_now += 500'000'000;
    return now;
}

TEST_F(ProgramTest, SpeedTestTimesWithTheCounter)
{
    SetPerformanceCounterSource(&half_second_steps, 1'000'000'000);
    korvane::test_support::MessageBoxes boxes;
    click_control(*dlg_, IDC_SPEED_TEST);
    ASSERT_EQ(boxes.count(), 1u);
    // Without the library every read fails: the time is shown, no throughput.
    EXPECT_EQ(boxes[0].text.rfind("Time = 0.500000Sec,", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].text.find("Speed"), std::string::npos);
}

// A failed read (no library) hands a zeroed block to the view: a flat line on the bottom edge.
TEST_F(ProgramTest, ReadChannelThreeWithoutTheLibraryShowsTheBottomLine)
{
    click_control(*dlg_, IDC_READ_CHANNEL3);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(dlg_->m_view.Data()[i], 0) << i;
}

}  // namespace
