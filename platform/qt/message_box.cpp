// SPDX-License-Identifier: MIT
// Message boxes on Qt: a QMessageBox with the original program's buttons and results, shown to the
// observer once it is up.
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "../platform.h"
#include "observers.h"
#include "widgets.h"

namespace {
// Builds a modal QMessageBox, runs it and turns the way it ended into an ID result.
// Wnd::MessageBox hands its widget to show_message_box, which picks the buttons from the type,
// reads the current observer once just before exec, and compares the clicked button with the ones
// it added. The observer is shared by all windows and stays set until it is replaced.
MessageBoxObserver& box_observer()
{
    static MessageBoxObserver observer;
    return observer;
}

int show_message_box(QWidget* owner, const char* text, const char* caption, UINT type)
{
    QMessageBox box(owner ? owner->window() : nullptr);
    box.setWindowTitle(QString::fromUtf8(caption ? caption : AfxGetAppName()));
    // Without this Qt guesses the format, and text that looks like HTML would be shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text ? text : ""));
    box.setIcon(QMessageBox::NoIcon);
    QAbstractButton* first = nullptr;
    QAbstractButton* second = nullptr;
    int first_result = IDOK, second_result = IDCANCEL, closed_result = IDOK;
    // The low four bits select the buttons; a value without a case here gets the single button and
    // returns IDOK.
    switch (type & 0xF) {
    case MB_OKCANCEL:
        first = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        second = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        closed_result = IDCANCEL;
        break;
    case MB_YESNO:
        first = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        second = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        first_result = IDYES;
        second_result = IDNO;
        closed_result = IDNO;
        break;
    default:
        first = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        break;
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(first));
    box.setEscapeButton(second ? second : first);
    // Queued, so it runs once exec has started its event loop; a direct call would come before the
    // box is up.
    if (MessageBoxObserver observer = box_observer()) {
        QMetaObject::invokeMethod(
            &box, [observer, &box] { observer(&box); }, Qt::QueuedConnection);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == first) return first_result;
    if (second && clicked == second) return second_result;
    // Reached when the box ended without a click, as when an observer calls accept(): a yes/no box
    // then gives IDNO.
    return closed_result;
}
}  // namespace

void set_message_box_observer(MessageBoxObserver observer) { box_observer() = std::move(observer); }

int Wnd::MessageBox(const char* text, const char* caption, UINT type)
{
    return show_message_box(m_pNative->widget, text, caption, type);
}
