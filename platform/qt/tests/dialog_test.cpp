// SPDX-License-Identifier: MIT
// Dialogs on Qt, at the widgets behind them: keys only Qt's events carry (keypad Enter, Alt+F4,
// Alt+Space, F1), the close box, push buttons that are never Qt's default, the system menu as a
// QMenu, message boxes' owners, window icons, the minimised state, and the owner of a new dialog.
#include <gtest/gtest.h>

#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>

#include "keys_dialog.h"
#include "testing.h"

namespace {

QWidget* item(const KeysDialog& d, int id) { return native_widget(d.GetDlgItem(id)); }

class QtDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        register_keys_template();
        IconResource resource;
        resource.id = 7301;
        resource.images = {IconImage{32, 32, std::vector<uint8_t>(32 * 32, IconYellow), {}},
            IconImage{16, 16, std::vector<uint8_t>(16 * 16, IconCyan), {}}};
        RegisterIcon(resource);
    }
    void TearDown() override
    {
        set_message_box_observer(nullptr);
        set_draw_icon_observer(nullptr);
    }
};

// Keys the neutral driver has no name for, on a focused control of the modal run.
TEST_F(QtDialogTest, KeypadEnterAndAltF4InTheModalRun)
{
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int result, find_clicks;
    } cases[] = {
        {"keypad Enter on a push button clicks it", Qt::Key_Enter, Qt::KeypadModifier, 99, 1},
        {"Alt+F4 cancels", Qt::Key_F4, Qt::AltModifier, IDCANCEL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeysDialog dialog;
        const INT_PTR ended = run_modal(dialog, [&](KeysDialog& d) {
            QWidget* target = item(d, 1001);
            target->setFocus();
            ASSERT_EQ(native_widget(&d)->focusWidget(), target);
            QTest::keyClick(target, c.key, c.modifiers);
        });
        EXPECT_EQ(int(ended), c.result);
        EXPECT_EQ(dialog.m_findClicks, c.find_clicks);
        EXPECT_FALSE(native_widget(&dialog));
    }
}

TEST_F(QtDialogTest, ButtonsAreNeverAutoDefault)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    const auto buttons = native_widget(&dialog)->findChildren<QPushButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QPushButton* button : buttons) {
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
    }
}

TEST_F(QtDialogTest, CloseBoxCancelsThroughTheSystemCommand)
{
    KeysDialog dialog;
    const INT_PTR ended = run_modal(dialog, [](KeysDialog& d) { native_widget(&d)->close(); });
    EXPECT_EQ(int(ended), IDCANCEL);
    EXPECT_EQ(dialog.m_sysCommands, std::vector<UINT>{SC_CLOSE});
}

// The standard items are data like the program's, and the menu shown holds them all with their
// access keys; Alt+Space opens it, and so does a
// right click on the dialog's empty area, not one on a control.
TEST_F(QtDialogTest, SystemMenuShownAsAQMenu)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    Menu* menu = dialog.GetSystemMenu(FALSE);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->GetMenuItemCount(), 3);  // the standard items, as data
    EXPECT_EQ(menu->GetMenuItemID(0), UINT(SC_MOVE));
    EXPECT_EQ(menu->GetMenuItemID(1), 0u);
    EXPECT_EQ(menu->GetMenuItemID(2), UINT(SC_CLOSE));
    String text;
    menu->GetMenuString(SC_CLOSE, text, MF_BYCOMMAND);
    EXPECT_STREQ(text.GetString(), "关闭\tAlt+F4");
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, 0x10, "关于 KorvaneTest(&A)...");
    QMenu* shown = track_system_menu(&dialog, QPoint(10, 10));
    ASSERT_TRUE(shown);
    QStringList texts;
    for (QAction* action : shown->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8("移动"), "-", QString::fromUtf8("关闭\tAlt+F4"), "-",
                         QString::fromUtf8("关于 KorvaneTest(&A)...")}));
    EXPECT_EQ(QKeySequence::mnemonic(shown->actions().at(4)->text()), QKeySequence(Qt::ALT | Qt::Key_A));
    shown->close();

    QWidget* window = native_widget(&dialog);
    QTest::keyClick(item(dialog, 1001), Qt::Key_Space, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->actions().first()->text(), QString::fromUtf8("移动"));
    popup->close();
    QCoreApplication::processEvents();

    const QPoint on_button = item(dialog, 1001)->geometry().center();
    QContextMenuEvent on_control(QContextMenuEvent::Mouse, on_button, window->mapToGlobal(on_button));
    QApplication::sendEvent(window, &on_control);
    EXPECT_FALSE(QApplication::activePopupWidget());
    const QPoint empty(600, 270);
    ASSERT_FALSE(window->childAt(empty));
    QContextMenuEvent on_empty(QContextMenuEvent::Mouse, empty, window->mapToGlobal(empty));
    QApplication::sendEvent(window, &on_empty);
    popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    popup->close();
}

TEST_F(QtDialogTest, F1SendsTheHelpCommandToTheApplication)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    const int before = theApp.m_helpCalls;
    QTest::keyClick(item(dialog, 1001), Qt::Key_F1);
    EXPECT_EQ(theApp.m_helpCalls, before + 1);
}

TEST_F(QtDialogTest, MessageBoxIsOwnedByItsWindowAndHasNoIcon)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QStringList buttons;
    set_message_box_observer([&](QMessageBox* box) {
        parent = box->parentWidget();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        box->accept();
    });
    EXPECT_EQ(dialog.MessageBox("未发现设备!"), IDOK);
    EXPECT_EQ(parent, native_widget(&dialog));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QStringList{QString::fromUtf8("确定")});
}

TEST_F(QtDialogTest, WindowIconsHoldBothSizes)
{
    HICON icon = theApp.LoadIcon(7301);
    ASSERT_TRUE(icon);
    EXPECT_EQ(theApp.LoadIcon(9999), nullptr);
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.SetIcon(icon, TRUE);
    dialog.SetIcon(icon, FALSE);
    const QIcon shown = native_widget(&dialog)->windowIcon();
    EXPECT_TRUE(shown.availableSizes().contains(QSize(32, 32)));
    EXPECT_TRUE(shown.availableSizes().contains(QSize(16, 16)));
    EXPECT_EQ(shown.pixmap(32, 32).toImage().pixel(5, 5), 0xFFFFFF00u);
    EXPECT_EQ(shown.pixmap(16, 16).toImage().pixel(5, 5), 0xFF00FFFFu);
    EXPECT_EQ(dialog.GetIcon(TRUE), icon);
}

// Minimised, the dialog and its controls are iconic; with the client area of a minimised window
// the icon drawn by the paint context lands where the program centres it.
TEST_F(QtDialogTest, MinimisedStateAndASmallClientArea)
{
    KeysDialog dialog;
    ASSERT_TRUE(dialog.Create());
    EXPECT_FALSE(dialog.IsIconic());
    native_widget(&dialog)->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(dialog.IsIconic());
    EXPECT_TRUE(dialog.GetDlgItem(1001)->IsIconic()) << "a control of a minimised window";
    const Rect small{0, 0, 35, 35};
    override_client_rect(&dialog, &small);
    Rect rc;
    dialog.GetClientRect(&rc);
    EXPECT_EQ(rc.Width(), 35);
    int drawn_x = 1000;
    set_draw_icon_observer([&](Wnd* wnd, int x, int, HICON) {
        if (wnd == &dialog) drawn_x = x;
    });
    {
        PaintDC dc(&dialog);  // outside a paint message: draws into the window's own image only
        EXPECT_EQ(dialog.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0), LRESULT(1));
        dc.DrawIcon((rc.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2, 0, theApp.LoadIcon(7301));
    }
    EXPECT_EQ(drawn_x, 2);
    override_client_rect(&dialog, nullptr);
    dialog.GetClientRect(&rc);
    EXPECT_EQ(rc.Width(), 621);
}

// A later dialog does not take a freed main window as its owner.
TEST_F(QtDialogTest, NewDialogIsNotOwnedByAFreedMainWindow)
{
    {
        auto main = std::make_unique<KeysDialog>();
        ASSERT_TRUE(main->Create());
        theApp.m_pMainWnd = main.get();
    }
    KeysDialog next;
    ASSERT_TRUE(next.Create());
    EXPECT_EQ(native_widget(&next)->parentWidget(), nullptr);
}

}  // namespace
