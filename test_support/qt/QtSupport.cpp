// SPDX-License-Identifier: MIT
#include "QtSupport.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "platform/Window.h"
#include "platform/qt/Testing.h"

namespace test_support {

// Reaches the Qt widget behind a window object or dialog control and counts its paint events
// through an event filter. A null window passes through as nullptr, and a window without a widget
// counts nothing.
QWidget* WidgetOf(const Wnd* wnd)
{
    return wnd ? NativeWidgetOf(wnd) : nullptr;
}

QWidget* ControlWidget(const Wnd& dialog, int id)
{
    return WidgetOf(dialog.GetDlgItem(id));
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
