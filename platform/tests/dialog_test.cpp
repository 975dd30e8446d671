// SPDX-License-Identifier: MIT
// Dialogs on either backend, as a user and the program meet them: the keyboard rules of the modal
// run, the tab order, the system menu, data exchange, message boxes, command routing and the
// application object.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keys_dialog.h"
#include "test_driver.h"

namespace {

using korvane::test_driver::Key;

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_keys_template(); }
    void TearDown() override { korvane::test_driver::CatchMessageBoxes(nullptr); }
};

// Moves the keyboard focus to a control with Tab, as a user would: at least one Tab, so that the
// control gets the focus the way Tab gives it (a push button that Tab reaches becomes the default
// one on Win32; the one that has the focus first when the dialog opens does not).
void focus_by_tab(KeysDialog& d, int id)
{
    for (int i = 0; i < 5; ++i) {
        korvane::test_driver::PressKey(&d, korvane::test_driver::kTab);
        if (korvane::test_driver::FocusedId(&d) == id) return;
    }
}

struct KeyCase {
    const char* name;
    int focus_id;
    Key key;
    int result;
    int find_clicks;
    int save_exchanges;
};
std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.name; }

class KeyboardRules : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyboardRules, OfTheModalRun)
{
    const KeyCase& c = GetParam();
    KeysDialog dialog;
    int focused = 0;
    const INT_PTR ended = run_modal(dialog, [&](KeysDialog& d) {
        focus_by_tab(d, c.focus_id);
        focused = korvane::test_driver::FocusedId(&d);
        korvane::test_driver::PressKey(&d, c.key);
    });
    EXPECT_EQ(focused, c.focus_id);
    EXPECT_EQ(int(ended), c.result);
    EXPECT_EQ(dialog.m_findClicks, c.find_clicks);
    EXPECT_EQ(dialog.m_saveExchanges, c.save_exchanges);
    EXPECT_FALSE(dialog.HasWindow()) << "the window is gone after the run";
}

INSTANTIATE_TEST_SUITE_P(Dialog, KeyboardRules,
    ::testing::Values(KeyCase{"EnterOnAPushButtonClicksIt", 1001, korvane::test_driver::kReturn, 99, 1, 0},
        KeyCase{"EnterInTheComboBoxEndsWithOk", 1005, korvane::test_driver::kReturn, IDOK, 0, 1},
        KeyCase{"EnterOnThePushLikeCheckBoxEndsWithOk", 1008, korvane::test_driver::kReturn, IDOK, 0, 1},
        KeyCase{"EscapeOnAPushButtonCancels", 1001, korvane::test_driver::kEscape, IDCANCEL, 0, 0},
        KeyCase{"EscapeInTheComboBoxCancels", 1005, korvane::test_driver::kEscape, IDCANCEL, 0, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The boxes' states reach the variables on OK even when they changed without a click.
TEST_F(DialogTest, OkRunsTheExchangeTowardTheVariables)
{
    KeysDialog dialog;
    const INT_PTR ended = run_modal(dialog, [](KeysDialog& d) {
        d.m_bSwitch = d.m_bOption = 1;
        d.UpdateData(FALSE);
        d.m_bSwitch = d.m_bOption = 0;
        focus_by_tab(d, 1008);
        korvane::test_driver::PressKey(&d, korvane::test_driver::kReturn);
    });
    EXPECT_EQ(int(ended), IDOK);
    EXPECT_EQ(dialog.m_bSwitch, 1);
    EXPECT_EQ(dialog.m_bOption, 1);
}

// The modal run starts on the first tab stop; Tab goes through the others in template order and
// comes back.
TEST_F(DialogTest, TabOrderIsTemplateOrder)
{
    KeysDialog dialog;
    std::vector<int> order;
    run_modal(dialog, [&](KeysDialog& d) {
        korvane::test_driver::PumpUntil(
            [&] { return korvane::test_driver::FocusedId(&d) != 0; }, 1000);  // the window is active
        order.push_back(korvane::test_driver::FocusedId(&d));
        for (int i = 0; i < 4; ++i) {
            korvane::test_driver::PressKey(&d, korvane::test_driver::kTab);
            order.push_back(korvane::test_driver::FocusedId(&d));
        }
    });
    EXPECT_EQ(order, (std::vector<int>{1001, 1005, 1006, 1008, 1001}));
}

TEST_F(DialogTest, SystemMenuHoldsStandardAndAppendedItems)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    Menu* menu = dialog.GetSystemMenu(FALSE);
    ASSERT_TRUE(menu);
    // The system's standard items are the backend's (the Qt one shows them as data too: see its
    // tests); what the program appends follows them.
    const int standard = menu->GetMenuItemCount();
    EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
    EXPECT_TRUE(menu->AppendMenu(MF_STRING, 0x10, "关于 KorvaneTest(&A)..."));
    EXPECT_EQ(menu->GetMenuItemCount(), standard + 2);
    EXPECT_EQ(menu->GetMenuItemID(standard), 0u);  // a separator
    EXPECT_EQ(menu->GetMenuItemID(standard + 1), 0x10u);
    EXPECT_EQ(menu->GetMenuItemID(standard + 2), UINT(-1));
    String text;
    menu->GetMenuString(standard + 1, text, MF_BYPOSITION);
    EXPECT_STREQ(text.GetString(), "关于 KorvaneTest(&A)...");
    text = "";
    menu->GetMenuString(0x10, text, MF_BYCOMMAND);
    EXPECT_STREQ(text.GetString(), "关于 KorvaneTest(&A)...");
    EXPECT_EQ(AccessKeyOf(text), 'A');
    EXPECT_EQ(AccessKeyOf("关于 KorvaneTest(&a)..."), 'A');
    EXPECT_EQ(AccessKeyOf("关闭\tAlt+F4"), '\0') << "a key hint is no access key";
    EXPECT_EQ(AccessKeyOf("R&&D &save"), 'S');
    EXPECT_EQ(AccessKeyOf("none"), '\0');
    EXPECT_EQ(dialog.GetDlgItem(1001)->GetSystemMenu(FALSE), nullptr) << "controls have none";
}

// A right click on the dialog's empty area opens the system menu, whose choices reach OnSysCommand:
// the program's own command leaves the dialog, the close command ends the modal run as Cancel. A
// right click on a control opens no menu.
TEST_F(DialogTest, SystemMenuFromARightClickOnTheEmptyArea)
{
    constexpr Point kEmpty{600, 270};
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 0x10, "&About");
    bool open_on_control = true, open_on_empty = false;
    korvane::test_driver::Later(50, [&] { open_on_control = korvane::test_driver::ChooseFromOpenMenu(0); });
    const Rect button = korvane::test_driver::ControlRect(&dialog, 1001);
    korvane::test_driver::RightClick(
        &dialog, Point{(button.left + button.right) / 2, (button.top + button.bottom) / 2});
    korvane::test_driver::Pump(100);
    EXPECT_FALSE(open_on_control);
    korvane::test_driver::Later(50, [&] { open_on_empty = korvane::test_driver::ChooseFromOpenMenu(0x10); });
    korvane::test_driver::RightClick(&dialog, kEmpty);
    EXPECT_TRUE(korvane::test_driver::PumpUntil([&] { return !dialog.m_sysCommands.empty(); }, 2000));
    EXPECT_TRUE(open_on_empty);
    EXPECT_EQ(dialog.m_sysCommands, std::vector<UINT>{0x10});
    EXPECT_TRUE(dialog.HasWindow()) << "0x10 is the program's: the dialog stays";

    KeysDialog modal;
    const INT_PTR ended = run_modal(modal, [&](KeysDialog& d) {
        korvane::test_driver::Later(50, [] { korvane::test_driver::ChooseFromOpenMenu(SC_CLOSE); });
        korvane::test_driver::RightClick(&d, kEmpty);
    });
    EXPECT_EQ(int(ended), IDCANCEL);
    EXPECT_EQ(modal.m_sysCommands, std::vector<UINT>{SC_CLOSE});
}

// Toward the control and back, for the push-like check box and the plain one; a click toggles an
// automatic box before its handler runs, on the first click and on the second.
TEST_F(DialogTest, CheckExchangeBothDirections)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    for (int id : {1008, 1006}) {
        SCOPED_TRACE(id);
        int& variable = id == 1008 ? dialog.m_bSwitch : dialog.m_bOption;
        EXPECT_EQ(dialog.IsDlgButtonChecked(id), UINT(BST_UNCHECKED));
        variable = 1;
        dialog.UpdateData(FALSE);
        EXPECT_EQ(dialog.IsDlgButtonChecked(id), UINT(BST_CHECKED));
        korvane::test_driver::Click(&dialog, id);
        EXPECT_EQ(dialog.IsDlgButtonChecked(id), UINT(BST_UNCHECKED));
        EXPECT_EQ(variable, 1);
        dialog.UpdateData(TRUE);
        EXPECT_EQ(variable, 0);
    }
}

TEST_F(DialogTest, SwitchClickTogglesThenNotifies)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    korvane::test_driver::Click(&dialog, 1008);
    EXPECT_EQ(dialog.m_switchClicks, 1);
    EXPECT_TRUE(dialog.m_switchCheckedInHandler);
    korvane::test_driver::Click(&dialog, 1008);
    EXPECT_EQ(dialog.m_switchClicks, 2);
    EXPECT_FALSE(dialog.m_switchCheckedInHandler);
}

TEST_F(DialogTest, ControlExchangeTakesOverTheControlOnce)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(dialog.m_view.HasWindow());
    EXPECT_EQ(dialog.GetDlgItem(1000), &dialog.m_view);
    EXPECT_EQ(dialog.m_view.GetDlgCtrlID(), 1000);
    EXPECT_EQ(dialog.m_view.GetParent(), &dialog);
    dialog.UpdateData(FALSE);
    EXPECT_EQ(dialog.GetDlgItem(1000), &dialog.m_view);
    EXPECT_EQ(dialog.m_view.GetDlgCtrlID(), 1000);
    dialog.DestroyWindow();
    EXPECT_FALSE(dialog.m_view.HasWindow());
}

TEST_F(DialogTest, MessageBoxShowsTextOkAndTheProgramName)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    std::vector<korvane::test_driver::MessageBoxRecord> boxes;
    korvane::test_driver::CatchMessageBoxes(&boxes);
    EXPECT_EQ(dialog.MessageBox("未发现设备!"), IDOK);
    EXPECT_EQ(dialog.MessageBox("x", "Caption"), IDOK);
    ASSERT_EQ(boxes.size(), size_t(2));
    EXPECT_EQ(boxes[0].title, "platform_dialog");  // the executable's file name
    EXPECT_EQ(boxes[0].text, "未发现设备!");
    EXPECT_EQ(boxes[0].buttons.size(), size_t(1));
    EXPECT_FALSE(boxes[0].hasIcon);
    EXPECT_EQ(boxes[1].title, "Caption");
}

TEST_F(DialogTest, UnhandledCommandsReachTheApplication)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    const int before = theApp.m_helpCalls;
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
    EXPECT_EQ(theApp.m_helpCalls, before + 1);
    EXPECT_EQ(AfxGetApp(), static_cast<WinApp*>(&theApp));
}

// A control's notification reaches the handler of its own code only: a double click, a focus
// change or a combo box's notification from the same id runs no button handler, nor does a click
// on a control of another id.
TEST_F(DialogTest, CommandsReachTheHandlerOfTheirCodeAndIdOnly)
{
    const struct {
        const char* name;
        int id, code, clicks;
    } cases[] = {
        {"BN_CLICKED", 1001, BN_CLICKED, 1},
        {"CBN_SELCHANGE", 1001, CBN_SELCHANGE, 0},
        {"BN_DOUBLECLICKED", 1001, 5, 0},
        {"BN_SETFOCUS", 1001, 6, 0},
        {"BN_KILLFOCUS", 1001, 7, 0},
        {"BN_CLICKED of the next id", 1002, BN_CLICKED, 0},
        {"BN_CLICKED of the id before", 1000, BN_CLICKED, 0},
    };
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.m_findClicks = 0;
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(c.id), static_cast<unsigned>(c.code)), 0);
        EXPECT_EQ(dialog.m_findClicks, c.clicks);
    }
}

// The main-window pointer ends with its object.
TEST_F(DialogTest, MainWindowPointerEndsWithItsObject)
{
    {
        KeysDialog main;
        ASSERT_TRUE(main.Create());
        theApp.m_pMainWnd = &main;
        EXPECT_EQ(AfxGetMainWnd(), static_cast<Wnd*>(&main));
    }
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST_F(DialogTest, MissingTemplateFailsTheModalRun)
{
    Dialog dialog(4242);
    EXPECT_EQ(dialog.DoModal(), INT_PTR(-1));
}

}  // namespace
