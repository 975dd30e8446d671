// SPDX-License-Identifier: MIT
// The test driver on Qt: clicks and keys through Qt Test, pixels rendered offscreen, message boxes
// through the backend's observer.
#include "../../test_driver.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>

#include "testing.h"
#include "../widgets.h"

namespace korvane::test_driver {

namespace {
QWidget* modal_window()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : QApplication::activeWindow();
}
Qt::Key qt_key(Key key)
{
    switch (key) {
    case kTab:
        return Qt::Key_Tab;
    case kReturn:
        return Qt::Key_Return;
    case kEscape:
    default:
        return Qt::Key_Escape;
    }
}

QApplication* g_application = nullptr;
int g_argc = 0;  // the application object keeps a reference to its count

// The characters of a text, as shown, that `font` (with the fallbacks Qt draws with) has no glyph for.
std::string missing_glyphs(const QFont& font, const QString& shown)
{
    const QFontMetrics metrics(font);
    QString missing;
    for (char32_t c : shown.toUcs4()) {
        if (c >= 0x20 && !metrics.inFontUcs4(c)) missing += QString::fromUcs4(&c, 1);
    }
    return missing.toStdString();
}
}  // namespace

void Start(int* argc, char** argv)
{
    // A second call keeps the existing application object and ignores its arguments.
    if (g_application) return;
    g_argc = *argc;
    g_application = new QApplication(g_argc, argv);
}

// Deleted before main returns, while Qt's own globals still live, so that Qt hands back its font
// caches and LeakSanitizer finds nothing left.
void Finish()
{
    delete g_application;
    // Makes a repeated Finish harmless and lets Start create a new object.
    g_application = nullptr;
}

void Pump(int milliseconds) { QTest::qWait(milliseconds); }

bool PumpUntil(const std::function<bool()>& done, int milliseconds) { return QTest::qWaitFor(done, milliseconds); }

// Returns at once; fn runs from the event loop, so it can act inside a modal loop entered after
// this call.
void Later(int milliseconds, std::function<void()> fn) { QTimer::singleShot(milliseconds, std::move(fn)); }

bool WaitUntilShown(Wnd* window)
{
    QWidget* widget = native_widget(window);
    return widget && QTest::qWaitForWindowExposed(widget);
}

void Click(Wnd* dialog, int id)
{
    Wnd* item = dialog ? dialog->GetDlgItem(id) : nullptr;
    if (QWidget* widget = native_widget(item)) QTest::mouseClick(widget, Qt::LeftButton);
}

void RightClick(Wnd* dialog, Point at)
{
    QWidget* root = native_widget(dialog);
    if (!root) return;
    // To the widget under the point; Qt passes an event it ignores up to its parents.
    const QPoint pos(at.x, at.y);
    QWidget* target = root->childAt(pos);
    if (!target) target = root;
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(root, pos), root->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
}

bool ChooseFromOpenMenu(unsigned id)
{
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return false;
    for (QAction* action : popup->actions()) {
        // Actions without data read as 0, so an id of 0 must match nothing.
        if (id && action->data().toULongLong() == id) {
            action->trigger();
            break;
        }
    }
    popup->close();
    // True means that a menu was open and is now closed, even if no entry had the id.
    return true;
}

std::string CharactersWithoutGlyph(Wnd* dialog, int id)
{
    Wnd* item = dialog ? dialog->GetDlgItem(id) : nullptr;
    QWidget* widget = native_widget(item);
    if (!widget) return {};
    String text;
    item->GetWindowText(text);
    return missing_glyphs(widget->font(), platform::strip_accelerators(text.GetString()));
}

void PressKey(Wnd* window, Key key)
{
    QWidget* root = native_widget(window);
    if (!root) return;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && root->isAncestorOf(focus) ? focus : root, qt_key(key));
    QTest::qWait(20);
}

void PressKeyInModalWindow(Key key)
{
    QWidget* modal = modal_window();
    if (!modal) return;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && modal->isAncestorOf(focus) ? focus : modal, qt_key(key));
}

std::string ModalWindowTitle()
{
    QWidget* modal = modal_window();
    return modal ? modal->windowTitle().toStdString() : std::string();
}

int FocusedId(Wnd* dialog)
{
    QWidget* root = native_widget(dialog);
    for (QWidget* w = QApplication::focusWidget(); w && w != root; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<platform::WidgetHost*>(w)) return host->id;
    }
    return 0;
}

Rect ControlRect(Wnd* dialog, int id)
{
    Wnd* item = dialog ? dialog->GetDlgItem(id) : nullptr;
    QWidget* widget = native_widget(item);
    if (!widget) return {};
    const QRect r = widget->geometry();
    return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::string SystemMenuItemText(Wnd* dialog, unsigned id, std::string* missing)
{
    Menu* menu = dialog ? dialog->GetSystemMenu(FALSE) : nullptr;
    if (!menu) return {};
    for (const Menu::Item& item : menu->Items()) {
        if ((item.flags & MF_SEPARATOR) || item.id != id) continue;
        // The backend shows the system menu as a QMenu, in the application's font for menus.
        *missing = missing_glyphs(QApplication::font("QMenu"), platform::strip_accelerators(item.text.c_str()));
        return item.text;
    }
    return {};
}

// Our paint context draws in the widget's pixels, and Qt scales a window for a high-DPI screen
// itself (its device pixel ratio): the drawing is at 96 dpi in the window's own pixels.
int DrawingDpi() { return 96; }

std::vector<uint32_t> ClientPixels(Wnd* wnd, int* width, int* height)
{
    QTest::qWait(40);  // the paced repaint included
    const QImage image = render_client_area(wnd).convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) pixels.push_back(row[x] & 0xFFFFFF);
    }
    *width = image.width();
    *height = image.height();
    return pixels;
}

void CatchMessageBoxes(std::vector<MessageBoxRecord>* boxes)
{
    if (!boxes) {
        set_message_box_observer(nullptr);
        return;
    }
    set_message_box_observer([boxes](QMessageBox* box) {
        MessageBoxRecord record;
        record.text = box->text().toStdString();
        record.title = box->windowTitle().toStdString();
        for (QAbstractButton* button : box->buttons()) record.buttons.push_back(button->text().toStdString());
        record.hasIcon = box->icon() != QMessageBox::NoIcon;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            record.missingGlyphs = missing_glyphs(label->font(), box->text());
            const QRect space = label->contentsRect();
            const QRect needed =
                QFontMetrics(label->font()).boundingRect(QRect(0, 0, space.width(), 0), Qt::TextWordWrap, box->text());
            record.textFits = needed.width() <= space.width() && needed.height() <= space.height();
        }
        boxes->push_back(record);
        if (!box->buttons().isEmpty())
            box->buttons().front()->click();
        else
            box->accept();
    });
}

}  // namespace korvane::test_driver
