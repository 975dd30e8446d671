// SPDX-License-Identifier: MIT
// The Qt side of the test support, for the tests and benchmarks that look at what only Qt has (a
// control's widget class and flags, its paint events). The one place they reach the widget behind
// a window object.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <ostream>

class QEvent;
class QMenu;
class QWidget;
class Wnd;

namespace korvane::test_support {

// The Qt widget behind a window object (its dialog's control, or the dialog); nullptr when the
// object has none.
QWidget* widget_of(const Wnd* wnd);
// The widget of control `id` of a dialog; nullptr when there is no such control.
QWidget* control_widget(const Wnd& dialog, int id);

// The window's client area as painted once the events that are due have run (a repaint the view
// has asked for included), 32-bit RGB: pixel (0, 0) is client pixel (0, 0).
QImage painted_client_area(Wnd& wnd);

// Opens the window's system menu at a global position, as Alt+Space and a right click on the
// dialog's empty area do; returns the menu shown (it does not block), nullptr when there is none.
QMenu* system_menu_at(Wnd& window, const QPoint& global_pos);

// The card library the program's binding loads from the program's folder, when it is mapped into
// the process (the handle, whose reference is the binding's); nullptr when it is not.
void* mapped_card_library();

// Counts the paint events a window's widget receives while this lives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const Wnd& wnd);
    long count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    long count_ = 0;
};

}  // namespace korvane::test_support

// How GoogleTest prints the Qt values that tests compare.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
