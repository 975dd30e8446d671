// SPDX-License-Identifier: MIT
// The program's whole life through its own application object: InitInstance
// runs the test dialog modally as the main window and returns FALSE when it
// closes. Closed while the acquisition runs, the window ends without closing
// the card, and the library is unloaded after the window with the card still
// open.
#include <gtest/gtest.h>

#include <functional>

#include "KorvaneTest.h"
#include "KorvaneTestDlg.h"
#include "test_support/test_support.h"
#include "test_support/virtual_bus.h"
#include "test_support/qt/qt_support.h"

extern KorvaneTestApp theApp;

namespace {

using namespace korvane::test_support;

TEST(ProgramLifeTest, ClosingWhileAcquiringEndsTheProgram)
{
    simulate_cards(1);
    ASSERT_EQ(mapped_card_library(), nullptr);

    // Seen inside the modal run, every 10 ms.
    bool main_window_is_the_dialog = false, library_loaded = false, checked = false;
    int reads_while_running = 0, closes_before_the_end = -1;
    int step = 0, waited = 0;
    std::function<void()> drive = [&] {
        auto* dlg = dynamic_cast<KorvaneTestDlg*>(AfxGetMainWnd());
        if (dlg == nullptr || !dlg->IsModalRunning()) {
            // No main window after a second: end whatever modal run there is.
            if (++waited == 100) korvane::test_driver::PressKeyInModalWindow(korvane::test_driver::kEscape);
            korvane::test_driver::Later(10, drive);
            return;
        }
        switch (step++) {
        case 0:
            main_window_is_the_dialog = true;
            library_loaded = mapped_card_library() != nullptr;
            start_acquisition(*dlg);
            break;
        case 1:
        case 2:
        case 3:
            break;  // let the acquisition tick
        default:
            reads_while_running = channel_three_reads();
            checked = dlg->IsDlgButtonChecked(IDC_SWITCH) == BST_CHECKED;
            closes_before_the_end = int(vusb_log_count_of("usb_close") + vusb_log_count_of("usb_release_interface"));
            dlg->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        }
        korvane::test_driver::Later(10, drive);
    };
    korvane::test_driver::Later(10, drive);

    EXPECT_EQ(theApp.InitInstance(), FALSE);
    EXPECT_TRUE(main_window_is_the_dialog);
    EXPECT_TRUE(library_loaded);
    EXPECT_TRUE(checked);
    EXPECT_GE(reads_while_running, 2);
    EXPECT_EQ(closes_before_the_end, 0);
    // The dialog object is gone with InitInstance's frame: the library is
    // unloaded, the card was never released or closed.
    EXPECT_EQ(mapped_card_library(), nullptr);
    EXPECT_EQ(vusb_log_count_of("usb_claim_interface"), 1u);
    EXPECT_EQ(vusb_log_count_of("usb_release_interface"), 0u);
    EXPECT_EQ(vusb_log_count_of("usb_close"), 0u);
}

}  // namespace
