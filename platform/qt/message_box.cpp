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
MessageBoxObserver& BoxObserver()
{
    static MessageBoxObserver observer;
    return observer;
}

int ShowMessageBox(QWidget* owner, const char* text, const char* caption, UINT type)
{
    QMessageBox box(owner ? owner->window() : nullptr);
    box.setWindowTitle(QString::fromUtf8(caption ? caption : AfxGetAppName()));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text ? text : ""));
    box.setIcon(QMessageBox::NoIcon);
    QAbstractButton* first = nullptr;
    QAbstractButton* second = nullptr;
    int firstResult = IDOK, secondResult = IDCANCEL, closedResult = IDOK;
    switch (type & 0xF) {
    case MB_OKCANCEL:
        first = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        second = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        closedResult = IDCANCEL;
        break;
    case MB_YESNO:
        first = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        second = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        firstResult = IDYES;
        secondResult = IDNO;
        closedResult = IDNO;
        break;
    default:
        first = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        break;
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(first));
    box.setEscapeButton(second ? second : first);
    if (MessageBoxObserver observer = BoxObserver()) {
        QMetaObject::invokeMethod(
            &box, [observer, &box] { observer(&box); }, Qt::QueuedConnection);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == first) return firstResult;
    if (second && clicked == second) return secondResult;
    return closedResult;
}
}  // namespace

void SetMessageBoxObserver(MessageBoxObserver observer) { BoxObserver() = std::move(observer); }

int Wnd::MessageBox(const char* text, const char* caption, UINT type)
{
    return ShowMessageBox(m_pNative->m_pWidget, text, caption, type);
}
