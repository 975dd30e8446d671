// SPDX-License-Identifier: MIT
// The Qt side of the test support, for the tests and benchmarks that look at what only Qt has (a
// control's widget class and flags, its paint events). The one place they reach the widget behind
// a window object.
#pragma once

#include <QtCore/QObject>

class QEvent;
class QWidget;
class Wnd;

namespace test_support {

// The Qt widget behind a window object (its dialog's control, or the dialog); nullptr when the
// object has none.
QWidget* WidgetOf(const Wnd* wnd);
// The widget of control `id` of a dialog; nullptr when there is no such control.
QWidget* ControlWidget(const Wnd& dialog, int id);

// Counts the paint events a window's widget receives while this lives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const Wnd& wnd);
    long Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    long m_count = 0;
};

}  // namespace test_support
