// SPDX-License-Identifier: MIT
// Window objects on Qt widgets: message routing, timers, painting, icons, the system menu, dialog items.
// Also the entry routine; message boxes are in message_box.cpp.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>

#include <unistd.h>

#include <climits>
#include <cstring>

#include "../platform.h"
#include "widgets.h"
#include "../common/backend.h"

using korvane::platform::WidgetHost;

// ---------------------------------------------------------------------------------------------
// Timers

namespace korvane::platform {

// Queued deliver() calls have this object as their context, so Qt drops them when it is destroyed
// and none runs on a dead host.
TimerHost::~TimerHost() { kill_all(); }

// Starting an id that already runs replaces its Qt timer. The in_handler mark is carried over, so
// a handler that restarts its own timer is still not entered again from a nested loop; a pending
// tick of the old start is dropped. If Qt cannot start a timer the result is 0 and the id is left
// without one, as the old timer has gone by then.
UINT_PTR TimerHost::set(UINT_PTR id, UINT elapse)
{
    auto it = timers_.find(id);
    bool in_handler = false;
    if (it != timers_.end()) {
        in_handler = it->second.in_handler;
        killTimer(it->second.qt_id);
        by_qt_id_.erase(it->second.qt_id);
        timers_.erase(it);
    }
    int qt_id = startTimer(static_cast<int>(elapse), Qt::PreciseTimer);
    if (qt_id == 0) return 0;
    timers_[id] = Entry{qt_id, ++serial_, in_handler, false, false};
    by_qt_id_[qt_id] = id;
    return id;
}

// May be called from the timer's own handler: deliver() looks the id up again afterwards, and a
// delivery still queued finds no entry and does nothing.
bool TimerHost::kill(UINT_PTR id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    killTimer(it->second.qt_id);
    by_qt_id_.erase(it->second.qt_id);
    timers_.erase(it);
    return true;
}

void TimerHost::kill_all()
{
    for (auto& [id, entry] : timers_) killTimer(entry.qt_id);
    timers_.clear();
    by_qt_id_.clear();
}

void TimerHost::timerEvent(QTimerEvent* event)
{
    // by_qt_id_ and timers_ are changed together in set(), kill() and kill_all(); due() relies on
    // this when it uses at(), which throws for an id that is not there.
    auto by_qt = by_qt_id_.find(event->timerId());
    if (by_qt == by_qt_id_.end()) return;
    due(by_qt->second);
}

// Turns one expiry into at most one waiting tick. With a period of 200 ms and a handler whose
// nested loop spans three expiries, pending is set three times but deliver() reads it once, so one
// tick follows.
void TimerHost::due(UINT_PTR id)
{
    Entry& entry = timers_.at(id);
    if (entry.in_handler) {
        entry.pending = true;  // one tick afterwards, however many fall due meanwhile
        return;
    }
    if (entry.queued) return;  // one tick waiting is all a busy thread gets
    entry.queued = true;
    // The call carries a copy of id and serial, not the entry, because the entry may be erased or
    // replaced before the event loop gets to it.
    const unsigned serial = entry.serial;
    QMetaObject::invokeMethod(
        this, [this, id, serial] { deliver(id, serial); }, Qt::QueuedConnection);
}

// Sends WM_TIMER and then settles what fell due during the handler. Nothing found before
// SendMessage may be used after it without a new check, since the handler can kill the timer,
// restart it or destroy the window.
void TimerHost::deliver(UINT_PTR id, unsigned serial)
{
    auto it = timers_.find(id);
    // Example: a tick is queued for serial 1, then SetTimer starts the id again as serial 2. The
    // old call arrives with 1 and stops here, and the new start waits for its own first expiry.
    if (it == timers_.end() || it->second.serial != serial) return;  // killed or restarted meanwhile
    // Cleared before the handler runs; were it still set, the due() call below would take the tick
    // for one already on its way, and no later expiry would be delivered either.
    it->second.queued = false;
    it->second.in_handler = true;
    // Destroying or detaching the window deletes this host through Backend::detach, so after the
    // send even timers_ is off limits until the guard has been tested.
    const QPointer<TimerHost> alive(this);
    wnd_->SendMessage(WM_TIMER, id, 0);
    if (!alive) return;     // the handler destroyed the window, and its timers with it
    it = timers_.find(id);  // the handler may have killed or restarted the timer
    if (it == timers_.end()) return;
    it->second.in_handler = false;
    if (it->second.pending) {
        it->second.pending = false;
        // Queues the remembered tick instead of sending it here, so the handler does not recurse
        // and the event loop gets a turn in between.
        due(id);
    }
}

}  // namespace korvane::platform

// ---------------------------------------------------------------------------------------------
// Wnd

korvane::platform::WndNative::~WndNative() = default;

// The native record exists from construction on, which is why the methods below use m_pNative
// without a null test and check only its widget, host or timers.
Wnd::Wnd() : m_pNative(std::make_unique<korvane::platform::WndNative>()) {}

Wnd::~Wnd()
{
    korvane::platform::Backend::detach(this);
    // The application's main-window pointer must not outlive the object it points at.
    if (WinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

// A null host is allowed, for a widget that is not one of the layer's own. Another object still
// attached to the same host must be detached by the caller first: only the host's pointer is
// overwritten here, and the other object would keep its widget.
void korvane::platform::Backend::attach(Wnd* wnd, QWidget* widget, WidgetHost* host, Wnd* parent)
{
    detach(wnd);
    WndNative& n = *wnd->m_pNative;
    n.widget = widget;
    n.host = host;
    n.parent_wnd = parent;
    if (host) host->wnd = wnd;
}

// Can be called again on an object that is already detached. The window's timers end here and are
// not restored by a later attach.
void korvane::platform::Backend::detach(Wnd* wnd)
{
    WndNative& n = *wnd->m_pNative;
    if (n.timers) n.timers->kill_all();
    n.timers.reset();
    // The host may already belong to another object, whose link must stay.
    if (n.host && n.host->wnd == wnd) n.host->wnd = nullptr;
    n.host = nullptr;
    n.widget = nullptr;
    n.parent_wnd = nullptr;
}

BOOL Wnd::HasWindow() const { return m_pNative->widget ? TRUE : FALSE; }
int Wnd::GetDlgCtrlID() const { return m_pNative->host ? m_pNative->host->id : 0; }
Wnd* Wnd::GetParent() const { return m_pNative->parent_wnd; }

// Paced (common/repaint_pacing.h) for the widgets of the layer; a widget of its own repaints at once.
void Wnd::Invalidate(BOOL)
{
    if (!m_pNative->widget) return;
    korvane::platform::WidgetHost* host = m_pNative->host;
    if (!host) {
        m_pNative->widget->update();
        return;
    }
    // One clock for all windows, started at the first use, so the times given to Ask() and
    // Repainted() are on the same scale.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Zero means repaint now, a positive value is a wait in milliseconds, and a negative one means
    // this call does nothing.
    const int64_t delay = host->repaint_pacing.Ask(clock.elapsed());
    if (delay == 0) m_pNative->widget->update();
    if (delay <= 0) return;
    // The widget is the timer's context: if it is destroyed during the wait, the call is dropped.
    // The lambda holds the host and not the Wnd, which may be detached or gone by then.
    QTimer::singleShot(delay, Qt::PreciseTimer, m_pNative->widget, [host] {
        host->repaint_pacing.Repainted(clock.elapsed());
        host->widget()->update();
    });
}

// The origin is (0, 0) whatever the frame; only the size comes from the widget. A framed widget of
// 100x50 with a frame width of 1 and no further margins gives 98x48.
Rect korvane::platform::NativeClientRect(const Wnd& wnd)
{
    const korvane::platform::WndNative& n = *wnd.GetNative();
    if (n.host) {
        const QRect area = n.host->client_area();
        return Rect{0, 0, area.width(), area.height()};
    }
    if (n.widget) return Rect{0, 0, n.widget->width(), n.widget->height()};
    return Rect{};
}

// Asks the top-level window, so a control answers for the dialog it sits in.
BOOL Wnd::IsIconic() const { return m_pNative->widget && m_pNative->widget->window()->isMinimized() ? TRUE : FALSE; }
BOOL Wnd::IsWindowVisible() const { return m_pNative->widget && m_pNative->widget->isVisible() ? TRUE : FALSE; }
BOOL Wnd::IsWindowEnabled() const { return m_pNative->widget && m_pNative->widget->isEnabled() ? TRUE : FALSE; }

void Wnd::GetWindowText(String& text) const
{
    if (!m_pNative->widget) {
        text = "";
        return;
    }
    // Only a top-level widget has a title to show; a control is read through Qt's "text" property,
    // and one without that property gives an empty text.
    QString value = m_pNative->widget->isWindow() ? m_pNative->widget->windowTitle()
                                                  : m_pNative->widget->property("text").toString();
    text = value.toUtf8().constData();
}

// Runs synchronously: the message map is tried first, and DefWindowProc only sees what no handler
// took.
LRESULT Wnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (DispatchMessage(msg, wParam, lParam, &result)) return result;
    return DefWindowProc(msg, wParam, lParam);
}

LRESULT Wnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT:
        // The qualified call picks Wnd's own version. A derived handler that falls back to the
        // default would otherwise be entered again without end.
        Wnd::OnPaint();
        return 0;
    case WM_SYSCOMMAND:
        Wnd::OnSysCommand(static_cast<UINT>(wParam), lParam);
        return 0;
    case WM_ICONERASEBKGND:
        // wParam must be the HDC of a PaintDC, as the cast is not checked; a null one erases
        // nothing and still returns 1.
        if (auto* dc = static_cast<PaintDC*>(reinterpret_cast<HDC>(wParam))) dc->GetNative()->erase_background();
        return 1;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(m_hBigIcon);
    default:
        return 0;
    }
}

// Draws the widget's standard look, and only while handle_paint is running, since Qt's paint event
// is valid no longer than that.
void Wnd::OnPaint()
{
    if (m_pNative->in_paint && m_pNative->host && m_pNative->paint_event)
        m_pNative->host->default_paint(m_pNative->paint_event);
}

void Wnd::OnTimer(UINT_PTR) {}

void Wnd::OnSysCommand(UINT nID, LPARAM)
{
    if (!m_pNative->widget) return;
    QWidget* window = m_pNative->widget->window();
    // The low four bits are not part of the command: 0xF012 is treated as 0xF010.
    switch (nID & 0xFFF0) {
    case SC_CLOSE:
        // Sent through the message map, so a WM_CLOSE handler decides what closing means.
        SendMessage(WM_CLOSE);
        break;
    case SC_MOVE:
        if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
        break;
    case SC_SIZE:
        if (QWindow* handle = window->windowHandle()) handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        break;
    case SC_MINIMIZE:
        window->showMinimized();
        break;
    case SC_MAXIMIZE:
        window->showMaximized();
        break;
    case SC_RESTORE:
        window->showNormal();
        break;
    case SC_KEYMENU:
        korvane::platform::Backend::track_system_menu(this, window->mapToGlobal(QPoint(0, 0)));
        break;
    default:
        break;
    }
}

// A false result makes the calling widget paint itself in the usual way. The event pointer is kept
// only for the dispatch, for Wnd::OnPaint to use.
bool korvane::platform::Backend::handle_paint(Wnd* wnd, QPaintEvent* event)
{
    WndNative& n = *wnd->m_pNative;
    n.in_paint = true;
    n.paint_event = event;
    LRESULT result = 0;
    bool handled = wnd->DispatchMessage(WM_PAINT, 0, 0, &result);
    n.in_paint = false;
    n.paint_event = nullptr;
    // The host is tested again because the handler may have detached the window.
    if (handled && n.host) n.host->draw_non_client();
    return handled;
}

// The image is kept from one paint to the next and replaced only when the client size changes. New
// pixels are uninitialised, and scanline pointers taken before a change of size are stale; an
// empty client area gives a null image.
QImage& korvane::platform::Backend::surface(Wnd* wnd)
{
    WndNative& n = *wnd->m_pNative;
    Rect rc;
    wnd->GetClientRect(&rc);
    int w = rc.Width() > 0 ? rc.Width() : 0;
    int h = rc.Height() > 0 ? rc.Height() : 0;
    if (!n.surface) n.surface = std::make_unique<QImage>();
    if (n.surface->width() != w || n.surface->height() != h) {
        *n.surface = (w > 0 && h > 0) ? QImage(w, h, QImage::Format_RGB32) : QImage();
    }
    return *n.surface;
}

// Callbacks are not supported and give 0, as does a window without a widget.
UINT_PTR Wnd::SetTimer(UINT_PTR id, UINT elapse, void* callback)
{
    if (!m_pNative->widget || callback) return 0;
    if (!m_pNative->timers) m_pNative->timers = std::make_unique<korvane::platform::TimerHost>(this);
    return m_pNative->timers->set(id, elapse);
}

BOOL Wnd::KillTimer(UINT_PTR id) { return m_pNative->timers && m_pNative->timers->kill(id) ? TRUE : FALSE; }

void Wnd::SetIcon(HICON icon, BOOL big)
{
    (big ? m_hBigIcon : m_hSmallIcon) = icon;
    // The handle is stored even without a widget, so GetIcon and WM_QUERYDRAGICON can answer with
    // it.
    if (!m_pNative->widget) return;
    QIcon qicon;
    // Each size falls back on the other handle: with only the big icon set, both the 32 and the 16
    // pixel image are made from it.
    const QImage& large = korvane::platform::cached_icon_image(m_hBigIcon ? m_hBigIcon : m_hSmallIcon, 32);
    const QImage& small = korvane::platform::cached_icon_image(m_hSmallIcon ? m_hSmallIcon : m_hBigIcon, 16);
    if (!large.isNull()) qicon.addPixmap(QPixmap::fromImage(large));
    if (!small.isNull()) qicon.addPixmap(QPixmap::fromImage(small));
    m_pNative->widget->window()->setWindowIcon(qicon);
}

HICON Wnd::GetIcon(BOOL big) const { return big ? m_hBigIcon : m_hSmallIcon; }

Menu* Wnd::GetSystemMenu(BOOL revert)
{
    auto* dialog = dynamic_cast<Dialog*>(this);
    if (!dialog || !m_pNative->widget || !dialog->m_pSysMenu) return nullptr;
    if (revert) {
        // Resetting returns no menu; a caller that wants to add entries has to ask again with
        // revert false.
        dialog->m_pSysMenu->Reset(
            {{MF_STRING, SC_MOVE, "移动"}, {MF_SEPARATOR, 0, ""}, {MF_STRING, SC_CLOSE, "关闭\tAlt+F4"}});
        return nullptr;
    }
    return dialog->m_pSysMenu.get();
}

// Builds a Qt menu from the items as they are now; later changes to the Menu do not reach an open
// popup. It returns without waiting for a choice, and the popup deletes itself on closing, so the
// result must not be kept beyond that.
QMenu* korvane::platform::Backend::track_system_menu(Wnd* wnd, const QPoint& global_pos)
{
    Menu* menu = wnd->GetSystemMenu(FALSE);
    if (!menu || !wnd->m_pNative->widget) return nullptr;
    auto* popup = new QMenu(wnd->m_pNative->widget->window());
    popup->setAttribute(Qt::WA_DeleteOnClose);
    for (const Menu::Item& item : menu->Items()) {
        if (item.flags & MF_SEPARATOR) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromUtf8(item.text.c_str()));
        action->setData(QVariant::fromValue<qulonglong>(item.id));
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    // Context for both the connection and the queued call, so a choice is not delivered once the
    // widget is destroyed.
    QWidget* context = wnd->m_pNative->widget;
    // x goes into the low 16 bits and y into the high ones: (300, 200) becomes 200 * 65536 + 300 =
    // 13107500.
    const LPARAM where = MAKELPARAM(static_cast<unsigned>(global_pos.x()), static_cast<unsigned>(global_pos.y()));
    QObject::connect(popup, &QMenu::triggered, context, [wnd, context, where](QAction* action) {
        const auto id = static_cast<WPARAM>(action->data().toULongLong());
        // Delivered once the menu has closed, as the original platform posts the command.
        QMetaObject::invokeMethod(
            context, [wnd, id, where] { wnd->SendMessage(WM_SYSCOMMAND, id, where); }, Qt::QueuedConnection);
    });
    popup->popup(global_pos);
    return popup;
}

Wnd* Wnd::GetDlgItem(int id) const
{
    auto* dialog = dynamic_cast<const Dialog*>(this);
    if (!dialog || !dialog->m_state) return nullptr;
    for (const auto& control : dialog->m_state->controls) {
        // Gives the object attached now, be it the control's default one or the program's, and
        // null when that object has been detached. With duplicate ids the first control wins.
        if (control.id == id) return control.host->wnd;
    }
    return nullptr;
}

// Fails if this object already has a widget, if the parent is not a dialog with its state set up,
// or if no control has the id.
BOOL Wnd::SubclassDlgItem(int id, Wnd* parent)
{
    auto* dialog = dynamic_cast<Dialog*>(parent);
    if (!dialog || !dialog->m_state || m_pNative->widget) return FALSE;
    for (auto& control : dialog->m_state->controls) {
        if (control.id != id) continue;
        // The former object must let go first, or it would go on acting on a widget that is no
        // longer its own; its timers end too.
        if (control.host->wnd) korvane::platform::Backend::detach(control.host->wnd);
        korvane::platform::Backend::attach(this, control.widget, control.host, parent);
        return TRUE;
    }
    return FALSE;
}

UINT Wnd::IsDlgButtonChecked(int id) const
{
    Wnd* item = GetDlgItem(id);
    auto* button = item ? qobject_cast<QAbstractButton*>(korvane::platform::widget_of(item)) : nullptr;
    if (!button) return BST_UNCHECKED;
    // Asked before isChecked(), which is a plain yes or no and cannot report the third state.
    if (auto* box = qobject_cast<QCheckBox*>(button); box && box->checkState() == Qt::PartiallyChecked)
        return BST_INDETERMINATE;
    return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void Wnd::CheckDlgButton(int id, UINT check)
{
    Wnd* item = GetDlgItem(id);
    auto* button = item ? qobject_cast<QAbstractButton*>(korvane::platform::widget_of(item)) : nullptr;
    if (!button) return;
    if (auto* box = qobject_cast<QCheckBox*>(button); box && box->isTristate()) {
        box->setCheckState(check == BST_CHECKED         ? Qt::Checked
                           : check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
        return;
    }
    // For a two-state button anything but BST_CHECKED, BST_INDETERMINATE included, means
    // unchecked.
    button->setChecked(check == BST_CHECKED);
}

// ---------------------------------------------------------------------------------------------
// Application

const char* korvane::platform::ExecutableBaseName()
{
    // Worked out once and kept in a static, so the returned pointer stays valid for callers that
    // store it.
    static std::string name = [] {
        char path[PATH_MAX];
        // readlink writes no terminating NUL, so one byte is held back for it.
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return std::string();
        path[n] = '\0';
        std::string base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
        size_t dot = base.rfind('.');
        // Only the last suffix goes: "tool.1.bin" becomes "tool.1", while a name such as ".tool"
        // is kept whole.
        if (dot != std::string::npos && dot > 0) base.resize(dot);
        return base;
    }();
    return name.c_str();
}

int PlatformMain(int argc, char** argv)
{
    // QApplication keeps a reference to the argument count, which must therefore live as long as
    // the application does.
    static int s_argc;
    s_argc = argc;
    QApplication application(s_argc, argv);
    // The modal runs are the program's life; closing a window must not end Qt's loop behind them.
    application.setQuitOnLastWindowClosed(false);
    korvane::platform::install_font_substitutions();
    korvane::platform::report_missing_dialog_font();
    WinApp* app = AfxGetApp();
    if (!app) return 1;
    if (!app->m_pszAppName) {
        app->m_appName = korvane::platform::ExecutableBaseName();
        // Points into m_appName, which must not be changed afterwards while this pointer is in
        // use.
        app->m_pszAppName = app->m_appName.c_str();
    }
    QCoreApplication::setApplicationName(QString::fromUtf8(app->m_pszAppName));
    // The desktop entry of the same name (KorvaneTest.desktop) gives taskbars the icon and the name.
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
    // A false result means there is no main loop to run, as when InitInstance has done all its
    // work in modal dialogs. Otherwise Qt's loop runs and the last window to close ends it.
    if (app->InitInstance()) {
        application.setQuitOnLastWindowClosed(true);
        application.exec();
    }
    // Runs in both cases, while the QApplication still exists, and supplies the exit code.
    int code = app->ExitInstance();
    app->m_pMainWnd = nullptr;
    return code;
}
