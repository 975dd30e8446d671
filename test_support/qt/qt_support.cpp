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

namespace test_support {

QWidget* WidgetOf(const Wnd* wnd) { return NativeWidget(wnd); }

QWidget* ControlWidget(const Wnd& dialog, int id) { return WidgetOf(dialog.GetDlgItem(id)); }

QImage PaintedClientArea(Wnd& wnd)
{
    QCoreApplication::processEvents();
    return RenderClientArea(&wnd).convertToFormat(QImage::Format_RGB32);
}

QMenu* SystemMenuAt(Wnd& window, const QPoint& globalPos) { return TrackSystemMenu(&window, globalPos); }

void* MappedCardLibrary()
{
    const QByteArray path = (QCoreApplication::applicationDirPath() + "/" KORVANE_LIBRARY_FILE).toLocal8Bit();
    void* handle = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);  // the reference this look-up took
    return handle;
}

PaintCounter::PaintCounter(const Wnd& wnd)
{
    if (QWidget* widget = WidgetOf(&wnd)) widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint) ++m_count;
    return false;
}

}  // namespace test_support
