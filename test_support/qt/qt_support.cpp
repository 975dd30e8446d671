// SPDX-License-Identifier: MIT
// The Qt side of the test support: the widgets, painted pixels and menus behind window objects.
#include "qt_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include <dlfcn.h>

#include "Korvane.h"

#include "platform/window.h"
#include "platform/qt/testing/testing.h"

namespace korvane::test_support {

// Gives tests the Qt objects behind a window object, with widget_of as the one step from window to
// widget that control_widget and PaintCounter build on.
QWidget* widget_of(const Wnd* wnd) { return native_widget(wnd); }

QWidget* control_widget(const Wnd& dialog, int id) { return widget_of(dialog.GetDlgItem(id)); }

QImage painted_client_area(Wnd& wnd)
{
    QCoreApplication::processEvents();
    return render_client_area(&wnd).convertToFormat(QImage::Format_RGB32);
}

QMenu* system_menu_at(Wnd& window, const QPoint& global_pos) { return track_system_menu(&window, global_pos); }

void* mapped_card_library()
{
    const QByteArray path = (QCoreApplication::applicationDirPath() + "/" KORVANE_LIBRARY_FILE).toLocal8Bit();
    // RTLD_NOLOAD only looks the library up: it yields a handle when the file is already mapped
    // and does not load it, so asking does not change the answer.
    void* handle = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);  // the reference this look-up took
    return handle;
}

PaintCounter::PaintCounter(const Wnd& wnd)
{
    // Without a widget no filter is installed and the count stays 0.
    if (QWidget* widget = widget_of(&wnd)) widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint) ++count_;
    // False passes the event on, so the widget still paints while being counted.
    return false;
}

}  // namespace korvane::test_support
