// SPDX-License-Identifier: MIT
// Dialogs: keyboard rules of the modal run, the system menu, data exchange, message boxes, icons,
// the minimised state and command routing to the application.
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QCheckBox>

#include <functional>
#include <memory>

#include "Platform.h"
#include "Testing.h"

namespace {

// Drives template-built dialogs with synthetic Qt key, mouse and menu events, then checks the
// handlers, bound variables and DoModal results. One template is registered before the tests, and
// KeysDialog objects built from it record clicks, system commands and exchanges in public members.
// Modal tests hand their action to RunModal, which starts it from inside the modal loop, while the
// others call Create and use the widgets directly. The application object and the observers are
// shared by the whole process, so a test that changes them has to compare against earlier values
// or reset them.
constexpr int kTemplate = 7300;

// Handles ID_HELP at application level. KeysDialog has no entry for it, so a raised count shows
// that the command passed through the dialog's map and went on to the application.
class TestApp : public WinApp {
 public:
  int m_helpCalls = 0;
  void OnHelpCounted() { ++m_helpCalls; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestApp, WinApp)
  ON_COMMAND(ID_HELP, &TestApp::OnHelpCounted)
END_MESSAGE_MAP()
TestApp theApp;

void RegisterTestTemplate() {
  DialogTemplate tpl;
  tpl.id = kTemplate;
  tpl.extended = true;
  tpl.caption = "Keys";
  tpl.cx = 414;
  tpl.cy = 187;
  tpl.style = 0x90C800C0;
  tpl.fontFace = "宋体";
  // The order is significant: tabOrderIsTemplateOrder expects focus to go 1001, 1005, 1006, 1008.
  // The two CheckBox entries differ in style, and the tests cast 1008 to QPushButton but 1006 to
  // QCheckBox.
  tpl.controls = {
      {1000, Static, nullptr, 7, 7, 343, 173, 0x50021000, 0, 0},
      {1001, PushButton, "查找设备", 357, 7, 50, 14, 0x50010000, 0, 0},
      {1005, ComboBox, nullptr, 359, 27, 48, 30, 0x50210102, 0, 0},
      {1006, CheckBox, "选项", 357, 125, 50, 14, 0x50010003, 0, 0},
      {1008, CheckBox, "开关", 357, 151, 50, 14, 0x50011003, 0, 0},
  };
  RegisterDialogTemplate(tpl);
}

class KeysDialog : public Dialog {
 public:
  KeysDialog() : Dialog(kTemplate) {}
  StaticControl m_view;
  int m_bSwitch = 0;
  int m_bOption = 0;
  int m_findClicks = 0;
  int m_switchClicks = 0;
  bool m_switchCheckedInHandler = false;  // the box's state when the click reached the handler
  int m_saveExchanges = 0;
  // Raw command ids in order of arrival, stored before OnSysCommand masks or forwards them.
  std::vector<UINT> m_sysCommands;
  // Left empty by the tests that use Create; RunModal sets it to get control during
  // initialisation.
  std::function<void(KeysDialog&)> m_onInit;

  // Runs in both directions, so the bindings below must bear repeated calls on the same window.
  void DoDataExchange(DataExchange* pDX) override {
    Dialog::DoDataExchange(pDX);
    // Counts the direction from controls to variables and skips the initial load. That is why a
    // cancelled run expects 0 and a run ended by OK expects 1.
    if (pDX->m_bSaveAndValidate) ++m_saveExchanges;
    DDX_Control(pDX, 1000, m_view);
    DDX_Check(pDX, 1006, m_bOption);
    DDX_Check(pDX, 1008, m_bSwitch);
  }
  // The base class goes first, so the hook sees an initialised dialog. Returning TRUE leaves the
  // initial focus to the framework, which puts it on 1001.
  BOOL OnInitDialog() override {
    Dialog::OnInitDialog();
    if (m_onInit) m_onInit(*this);
    return TRUE;
  }
  afx_msg void OnFind() { ++m_findClicks; }
  // Reads the state from the control and not from m_bSwitch, because a click runs no exchange and
  // the variable would still hold the old value.
  afx_msg void OnSwitch() {
    ++m_switchClicks;
    m_switchCheckedInHandler = IsDlgButtonChecked(1008) == BST_CHECKED;
  }
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
    m_sysCommands.push_back(nID);
    // The low four bits are masked off, so 0x10 to 0x1F all count as this command. Other ids must
    // reach the base class, or SC_CLOSE would no longer end the dialog.
    if ((nID & 0xFFF0) == 0x10) return;  // the program's own command
    Dialog::OnSysCommand(nID, lParam);
  }
  QWidget* Item(int id) const { return NativeWidget(GetDlgItem(id)); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(KeysDialog, Dialog)
  ON_WM_SYSCOMMAND()
  ON_BN_CLICKED(1001, &KeysDialog::OnFind)
  ON_BN_CLICKED(1008, &KeysDialog::OnSwitch)
END_MESSAGE_MAP()

// Runs `action` once the modal loop runs; ends the dialog with 99 if the action (and what it queued)
// did not end it.
INT_PTR RunModal(KeysDialog& dialog, std::function<void(KeysDialog&)> action) {
  // The action is captured by value because the timers below run after this lambda has returned.
  dialog.m_onInit = [action](KeysDialog& d) {
    // OnInitDialog runs before the modal loop does. A zero timer delays the action until the loop
    // handles events, and having the window as context drops the timer if the window goes first.
    QTimer::singleShot(0, NativeWidget(&d), [&d, action] {
      action(d);
      // Started after the action, so commands the action queued get 100 ms to end the dialog
      // themselves. 99 is neither IDOK nor IDCANCEL, so a result of 99 means that nothing else
      // closed the dialog.
      QTimer::singleShot(100, NativeWidget(&d), [&d] { d.EndDialog(99); });
    });
  };
  return dialog.DoModal();
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { RegisterTestTemplate(); }
  // QTest calls this after each test function, even a failed one. The observer lambda holds
  // references to the test's locals and must not outlive them.
  void cleanup() { SetMessageBoxObserver(nullptr); }

  // A result of 99 means the key left the dialog open. The template has neither an OK nor a Cancel
  // button, so the IDOK and IDCANCEL rows show that the modal run itself turns the keys into these
  // results.
  void keyboardRulesOfTheModalRun_data() {
    QTest::addColumn<int>("focusId");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("findClicks");
    QTest::addColumn<int>("saveExchanges");
    QTest::newRow("Enter on a push button clicks it") << 1001 << int(Qt::Key_Return) << 0 << 99 << 1 << 0;
    QTest::newRow("keypad Enter on a push button") << 1001 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 99 << 1 << 0;
    QTest::newRow("Enter in the combo box ends with OK") << 1005 << int(Qt::Key_Return) << 0 << IDOK << 0 << 1;
    QTest::newRow("Enter on the push-like check box ends with OK") << 1008 << int(Qt::Key_Return) << 0 << IDOK << 0 << 1;
    QTest::newRow("Escape on a push button cancels") << 1001 << int(Qt::Key_Escape) << 0 << IDCANCEL << 0 << 0;
    QTest::newRow("Escape in the combo box cancels") << 1005 << int(Qt::Key_Escape) << 0 << IDCANCEL << 0 << 0;
    QTest::newRow("Alt+F4 cancels") << 1001 << int(Qt::Key_F4) << int(Qt::AltModifier) << IDCANCEL << 0 << 0;
  }
  void keyboardRulesOfTheModalRun() {
    QFETCH(int, focusId);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, result);
    QFETCH(int, findClicks);
    QFETCH(int, saveExchanges);
    KeysDialog dialog;
    const INT_PTR ended = RunModal(dialog, [=](KeysDialog& d) {
      QWidget* target = d.Item(focusId);
      target->setFocus();
      QWidget* focus = NativeWidget(&d)->focusWidget();
      // A widget with a focus proxy passes focus on, so the key goes to whichever widget really
      // holds it. If this check fails, it returns from the lambda alone, and RunModal's timer
      // still ends the loop.
      QVERIFY(focus == target || focus == target->focusProxy());
      QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    });
    QCOMPARE(int(ended), result);
    QCOMPARE(dialog.m_findClicks, findClicks);
    QCOMPARE(dialog.m_saveExchanges, saveExchanges);
    QVERIFY(!NativeWidget(&dialog));  // the window is gone after the run
  }

  // Qt makes push buttons inside a QDialog auto-default, and Enter pressed elsewhere could then
  // click one. Enter in the combo box must end the dialog with OK and leave 1001 unclicked.
  void buttonsAreNeverAutoDefault() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    for (QPushButton* button : NativeWidget(&dialog)->findChildren<QPushButton*>()) {
      QVERIFY(!button->autoDefault());
      QVERIFY(!button->isDefault());
    }
  }

  void okRunsTheExchangeTowardTheVariables() {
    KeysDialog dialog;
    const INT_PTR ended = RunModal(dialog, [](KeysDialog& d) {
      d.Item(1008)->setFocus();
      static_cast<QPushButton*>(d.Item(1008))->setChecked(true);  // no click: the variable is still 0
      static_cast<QCheckBox*>(d.Item(1006))->setChecked(true);
      QTest::keyClick(NativeWidget(&d)->focusWidget(), Qt::Key_Return);
    });
    // setChecked emits no clicked signal, so OnSwitch never ran. The values below can only have
    // come from the exchange that OK performs.
    QCOMPARE(int(ended), IDOK);
    QCOMPARE(dialog.m_bSwitch, 1);
    QCOMPARE(dialog.m_bOption, 1);
  }

  // Closing the native window must travel as SC_CLOSE through OnSysCommand, so that a program's
  // override sees it. The exact list also proves that it arrives once.
  void closeBoxCancelsThroughTheSystemCommand() {
    KeysDialog dialog;
    const INT_PTR ended = RunModal(dialog, [](KeysDialog& d) { NativeWidget(&d)->close(); });
    QCOMPARE(int(ended), IDCANCEL);
    QCOMPARE(dialog.m_sysCommands, std::vector<UINT>{SC_CLOSE});
  }

  void systemMenuHoldsStandardAndAppendedItems() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    Menu* menu = dialog.GetSystemMenu(FALSE);
    QVERIFY(menu);
    QVERIFY(menu->AppendMenu(MF_SEPARATOR));
    QVERIFY(menu->AppendMenu(MF_STRING, 0x10, "关于 KorvaneTest(&A)..."));
    // Three standard entries (move, separator, close) plus the two appended ones. Positions count
    // separators, so the appended text sits at index 4.
    QCOMPARE(menu->GetMenuItemCount(), 5);
    QCOMPARE(menu->GetMenuItemID(0), SC_MOVE);
    QCOMPARE(menu->GetMenuItemID(2), SC_CLOSE);
    QCOMPARE(menu->GetMenuItemID(4), 0x10u);
    String text;
    menu->GetMenuString(4, text, MF_BYPOSITION);
    QCOMPARE(QString::fromUtf8(text.GetString()), QString::fromUtf8("关于 KorvaneTest(&A)..."));
    QCOMPARE(AccessKeyOf(text), 'A');
    // A doubled ampersand is a literal character and is skipped, so the key comes from "&s" and is
    // returned in upper case. Text without a marker gives NUL.
    QCOMPARE(AccessKeyOf("R&&D &save"), 'S');
    QCOMPARE(AccessKeyOf("none"), '\0');
    QCOMPARE(dialog.GetDlgItem(1001)->GetSystemMenu(FALSE), nullptr);  // controls have none

    // The call returns while the menu is still open, which lets the test inspect its actions and
    // obliges it to close the menu afterwards.
    QMenu* shown = TrackSystemMenu(&dialog, QPoint(10, 10));
    QVERIFY(shown);
    QStringList texts;
    for (QAction* action : shown->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{QString::fromUtf8("移动"), "-", QString::fromUtf8("关闭\tAlt+F4"), "-",
                                 QString::fromUtf8("关于 KorvaneTest(&A)...")}));
    QCOMPARE(QKeySequence::mnemonic(shown->actions().at(4)->text()), QKeySequence(Qt::ALT | Qt::Key_A));
    shown->close();
  }

  void systemMenuChoicesReachOnSysCommand() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 0x10, "&About");
    QMenu* shown = TrackSystemMenu(&dialog, QPoint(0, 0));
    QVERIFY(shown);
    shown->actions().last()->trigger();
    // Polls instead of comparing at once, so the command may also arrive through the event loop
    // after trigger() has returned.
    QTRY_COMPARE(dialog.m_sysCommands, std::vector<UINT>{0x10});
    QVERIFY(NativeWidget(&dialog));  // 0x10 is the program's: the dialog stays
  }

  void systemMenuCloseEndsWithCancel() {
    KeysDialog dialog;
    const INT_PTR ended = RunModal(dialog, [](KeysDialog& d) {
      QMenu* shown = TrackSystemMenu(&d, QPoint(0, 0));
      // Finds the entry by the command id stored as action data, not by its translated caption. An
      // action without data converts to 0 and does not match.
      for (QAction* action : shown->actions())
        if (action->data().toULongLong() == SC_CLOSE) action->trigger();
    });
    QCOMPARE(int(ended), IDCANCEL);
    QCOMPARE(dialog.m_sysCommands, std::vector<UINT>{SC_CLOSE});
  }

  void altSpaceAndRightClickOnEmptyAreaOpenTheMenu() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    QWidget* window = NativeWidget(&dialog);
    // The key goes to a focused control, not to the window, so the button has to let Alt+Space
    // through.
    QTest::keyClick(dialog.Item(1001), Qt::Key_Space, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup);
    QCOMPARE(popup->actions().first()->text(), QString::fromUtf8("移动"));
    popup->close();
    // Lets the closing popup finish, so that the next activePopupWidget() check cannot see the old
    // menu.
    QCoreApplication::processEvents();

    // On a control: no menu; on the empty area below the buttons: the menu.
    const QPoint onButton = dialog.Item(1001)->geometry().center();
    // The event is sent straight to the window with a point over the button, so the window itself
    // must notice that a child lies there.
    QContextMenuEvent onControl(QContextMenuEvent::Mouse, onButton, window->mapToGlobal(onButton));
    QApplication::sendEvent(window, &onControl);
    QVERIFY(!QApplication::activePopupWidget());
    // Inside the 621 x 281 client area but below the last button, whose lower edge is at about
    // (151 + 14) * 12 / 8 = 248. The childAt check catches a template change that covers this
    // point.
    const QPoint empty(600, 270);
    QVERIFY(!window->childAt(empty));
    QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, empty, window->mapToGlobal(empty));
    QApplication::sendEvent(window, &onEmpty);
    popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup);
    popup->close();
  }

  void checkExchangeBothDirections_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("push-like check box") << 1008;
    QTest::newRow("check box") << 1006;
  }
  void checkExchangeBothDirections() {
    QFETCH(int, id);
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    // A reference to the member that DDX_Check binds to this id, so the writes below are what the
    // exchange reads.
    int& variable = id == 1008 ? dialog.m_bSwitch : dialog.m_bOption;
    auto* box = qobject_cast<QAbstractButton*>(dialog.Item(id));
    QVERIFY(box && box->isCheckable());
    QVERIFY(!box->isChecked());
    variable = 1;
    dialog.UpdateData(FALSE);
    QVERIFY(box->isChecked());
    QCOMPARE(dialog.IsDlgButtonChecked(id), UINT(BST_CHECKED));
    box->click();  // an automatic box toggles itself
    QVERIFY(!box->isChecked());
    // The click changed the control alone; the variable keeps 1 until UpdateData(TRUE) copies the
    // state back.
    QCOMPARE(variable, 1);
    dialog.UpdateData(TRUE);
    QCOMPARE(variable, 0);
  }

  // The handler sees the box already toggled, on the first click and on the second.
  void switchClickTogglesThenNotifies() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    auto* box = qobject_cast<QAbstractButton*>(dialog.Item(1008));
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(dialog.m_switchClicks, 1);
    QVERIFY(dialog.m_switchCheckedInHandler);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(dialog.m_switchClicks, 2);
    QVERIFY(!dialog.m_switchCheckedInHandler);
  }

  void controlExchangeTakesOverTheControlOnce() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    QWidget* widget = NativeWidget(&dialog.m_view);
    QVERIFY(widget);
    // Create has already run the first exchange, so looking up the id yields the member object
    // itself rather than a separate wrapper.
    QCOMPARE(dialog.GetDlgItem(1000), &dialog.m_view);
    QCOMPARE(dialog.m_view.GetDlgCtrlID(), 1000);
    QCOMPARE(dialog.m_view.GetParent(), &dialog);
    // A second exchange must find m_view already attached and keep the same widget.
    dialog.UpdateData(FALSE);
    QCOMPARE(NativeWidget(&dialog.m_view), widget);
    dialog.DestroyWindow();
    QVERIFY(!NativeWidget(&dialog.m_view));
  }

  void tabOrderIsTemplateOrder() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    QCOMPARE(NativeWidget(&dialog)->focusWidget(), dialog.Item(1001));  // first tab stop
    QWidget* w = dialog.Item(1001);
    QList<QWidget*> order;
    for (int i = 0; i < 3; ++i) {
      // The focus chain also contains widgets that Tab does not stop at, such as those without a
      // focus policy or with a focus proxy. These are skipped until a real stop turns up.
      w = w->nextInFocusChain();
      while (w->focusPolicy() == Qt::NoFocus || w->focusProxy()) w = w->nextInFocusChain();
      order << w;
    }
    QCOMPARE(order, (QList<QWidget*>{dialog.Item(1005), dialog.Item(1006), dialog.Item(1008)}));
  }

  void messageBoxShowsTextOkAndTheProgramName() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    QString title, text;
    QStringList buttons;
    // Starts with a value the test does not expect, so the NoIcon comparison also proves that the
    // observer ran.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QWidget* parent = nullptr;
    SetMessageBoxObserver([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      icon = box->icon();
      parent = box->parentWidget();
      // MessageBox waits for the box to end, so the observer has to accept it or the test would
      // hang.
      box->accept();
    });
    QCOMPARE(dialog.MessageBox("未发现设备!"), IDOK);
    QCOMPARE(title, QStringLiteral("test_dialog"));  // the executable's file name
    QCOMPARE(text, QString::fromUtf8("未发现设备!"));
    QCOMPARE(buttons, QStringList{QString::fromUtf8("确定")});
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(parent, NativeWidget(&dialog));
    // The same observer is still installed and appends to buttons again, which is why that list is
    // compared before this call.
    QCOMPARE(dialog.MessageBox("x", "Caption"), IDOK);
    QCOMPARE(title, QStringLiteral("Caption"));
  }

  void windowIconsHoldBothSizes() {
    IconResource resource;
    resource.id = 7301;
    // The two sizes use different colours, so the pixel checks can tell an image of its own size
    // from a scaled copy of the other one.
    IconImage big{32, 32, std::vector<uint8_t>(32 * 32, IconYellow), {}};
    IconImage small{16, 16, std::vector<uint8_t>(16 * 16, IconCyan), {}};
    resource.images = {big, small};
    RegisterIcon(resource);
    HICON icon = theApp.LoadIcon(7301);
    QVERIFY(icon);
    QCOMPARE(theApp.LoadIcon(9999), nullptr);
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    dialog.SetIcon(icon, TRUE);
    dialog.SetIcon(icon, FALSE);
    const QIcon shown = NativeWidget(&dialog)->windowIcon();
    QVERIFY(shown.availableSizes().contains(QSize(32, 32)));
    QVERIFY(shown.availableSizes().contains(QSize(16, 16)));
    QCOMPARE(shown.pixmap(32, 32).toImage().pixel(5, 5), 0xFFFFFF00u);
    QCOMPARE(shown.pixmap(16, 16).toImage().pixel(5, 5), 0xFF00FFFFu);
    QCOMPARE(dialog.GetIcon(TRUE), icon);
  }

  void minimisedStateAndFakeClientRect() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    QVERIFY(!dialog.IsIconic());
    NativeWidget(&dialog)->setWindowState(Qt::WindowMinimized);
    QVERIFY(dialog.IsIconic());
    QVERIFY(dialog.GetDlgItem(1001)->IsIconic());  // a control of a minimised window
    const Rect fake{0, 0, 35, 35};
    // Stands in for the small client area of a minimised window until the call with nullptr
    // removes it.
    OverrideClientRect(&dialog, &fake);
    Rect rc;
    dialog.GetClientRect(&rc);
    QCOMPARE(rc.Width(), 35);
    // Starts far from the expected 2, so a draw that never reaches the observer fails the
    // comparison.
    int drawnX = 1000;
    SetDrawIconObserver([&](Wnd* wnd, int x, int, HICON) { if (wnd == &dialog) drawnX = x; });
    {
      PaintDC dc(&dialog);  // outside a paint message: draws into the window's own image only
      QCOMPARE(dialog.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0), LRESULT(1));
      // Centres the icon: with a width of 35 and an icon of 32 pixels, (35 - 32 + 1) / 2 gives 2.
      dc.DrawIcon((rc.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2, 0, theApp.LoadIcon(7301));
    }
    // cleanup() resets just the message box observer, so this one is removed here, before drawnX
    // goes out of scope.
    SetDrawIconObserver(nullptr);
    QCOMPARE(drawnX, 2);
    OverrideClientRect(&dialog, nullptr);
    dialog.GetClientRect(&rc);
    // The real width is back: 414 units * 6 / 4 = 621 pixels.
    QCOMPARE(rc.Width(), 621);
  }

  void unhandledCommandsReachTheApplication() {
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    // theApp lives as long as the process, so the count is compared with its earlier value and not
    // with zero.
    const int before = theApp.m_helpCalls;
    QTest::keyClick(dialog.Item(1001), Qt::Key_F1);
    QCOMPARE(theApp.m_helpCalls, before + 1);
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
    QCOMPARE(theApp.m_helpCalls, before + 2);
    QCOMPARE(AfxGetApp(), static_cast<WinApp*>(&theApp));
  }

  // A control's notification reaches the handler of its own code only: a double click, a focus
  // change or a combo box's notification from the same id runs no button handler, nor does a click
  // on a control of another id.
  void commandsReachTheHandlerOfTheirCodeAndIdOnly_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("clicks");
    QTest::newRow("BN_CLICKED") << 1001 << int(BN_CLICKED) << 1;
    QTest::newRow("CBN_SELCHANGE") << 1001 << int(CBN_SELCHANGE) << 0;
    QTest::newRow("BN_DOUBLECLICKED") << 1001 << 5 << 0;
    QTest::newRow("BN_SETFOCUS") << 1001 << 6 << 0;
    QTest::newRow("BN_KILLFOCUS") << 1001 << 7 << 0;
    // The template has no control 1002. The message is sent to the dialog all the same, and the
    // message map alone decides that OnFind stays unrun.
    QTest::newRow("BN_CLICKED of the next id") << 1002 << int(BN_CLICKED) << 0;
    QTest::newRow("BN_CLICKED of the id before") << 1000 << int(BN_CLICKED) << 0;
  }
  void commandsReachTheHandlerOfTheirCodeAndIdOnly() {
    QFETCH(int, id);
    QFETCH(int, code);
    QFETCH(int, clicks);
    KeysDialog dialog;
    QVERIFY(dialog.Create());
    // The id goes in the low word and the notification code in the high word, which is how the map
    // tells a click from other notifications of the same control.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(code)), 0);
    QCOMPARE(dialog.m_findClicks, clicks);
  }

  // The main-window pointer ends with its object: a later dialog does not take a freed window as
  // its owner.
  void mainWindowPointerEndsWithItsObject() {
    {
      auto main = std::make_unique<KeysDialog>();
      QVERIFY(main->Create());
      // Nothing in the test clears this pointer. The window's destruction at the end of the block
      // has to do it.
      theApp.m_pMainWnd = main.get();
      QCOMPARE(AfxGetMainWnd(), static_cast<Wnd*>(main.get()));
    }
    QCOMPARE(AfxGetMainWnd(), nullptr);
    KeysDialog next;
    QVERIFY(next.Create());
    QCOMPARE(NativeWidget(&next)->parentWidget(), nullptr);
  }

  void missingTemplateFailsTheModalRun() {
    // No template has this id, so the run must return -1 at once instead of entering a loop that
    // nothing would end.
    Dialog dialog(4242);
    QCOMPARE(dialog.DoModal(), INT_PTR(-1));
  }
};

QTEST_MAIN(DialogTest)
#include "test_dialog.moc"
