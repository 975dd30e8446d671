// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <dlfcn.h>

#include <cstring>

#include "platform/qt/testing/Testing.h"

std::vector<int> SimulateCards(int cards)
{
    vusb_reset();
    vusb_set_signal(1);
    const int bus = vusb_add_bus();
    std::vector<int> devices;
    // Ids come back in the order the cards were added; zero cards leaves an empty bus and an empty
    // vector.
    for (int i = 0; i < cards; ++i) devices.push_back(vusb_add_device(bus, KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID));
    return devices;
}

std::array<uint8_t, 512> CounterBlock()
{
    std::array<uint8_t, 512> block{};
    // The values run 0 to 255 twice, since sample 256 wraps back to 0.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i & 0xFF);
    return block;
}

bool LibraryMapped()
{
    const QByteArray path = (QCoreApplication::applicationDirPath() + "/" KORVANE_LIBRARY_FILE).toLocal8Bit();
    // RTLD_NOLOAD yields a handle only if the library is already mapped, so asking never loads it.
    void* handle = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // A successful dlopen adds a reference even with RTLD_NOLOAD; kept, it would hold the library
    // mapped after the dialog's own unload.
    dlclose(handle);
    return true;
}

int ChannelThreeReads()
{
    int reads = 0;
    for (size_t i = 0; i < vusb_log_count(); ++i) {
        const vusb_call* call = vusb_log_at(i);
        // Only the low byte of the endpoint is compared: 0x80 marks the IN direction, 3 is the
        // endpoint number.
        if (std::strcmp(call->function, "usb_bulk_read") == 0 && (call->endpoint & 0xFF) == 0x83) ++reads;
    }
    return reads;
}

MessageBoxCatcher::MessageBoxCatcher()
{
    SetMessageBoxObserver([this](QMessageBox* box) {
        Box seen;
        seen.text = box->text();
        seen.title = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        seen.hasIcon = box->icon() != QMessageBox::NoIcon;
        m_boxes << seen;
        // Accepting comes last, after the box has been copied, and lets the code waiting on it
        // continue.
        box->accept();
    });
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    // The observer captures this object, so it must not outlive it.
    SetMessageBoxObserver(nullptr);
}

QWidget* ProbeDlg::Item(int id) const
{
    Wnd* item = GetDlgItem(id);
    return item ? NativeWidget(item) : nullptr;
}

void ProbeDlg::Click(int id)
{
    QWidget* widget = Item(id);
    // On failure this records the error and leaves only Click; the calling test function runs on.
    QVERIFY2(widget != nullptr, "no such control");
    QTest::mouseClick(widget, Qt::LeftButton);
}

void ProbeDlg::OnTimer(UINT_PTR nIDEvent)
{
    // Recorded before the base handler runs, so a tick counts even while its handling is still in
    // progress.
    m_timerIds.push_back(nIDEvent);
    KorvaneTestDlg::OnTimer(nIDEvent);
}

std::unique_ptr<ProbeDlg> ShowDialog()
{
    auto dlg = std::make_unique<ProbeDlg>();
    if (!dlg->Create(nullptr)) return nullptr;
    QWidget* window = NativeWidget(dlg.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    return dlg;
}

PaintCounter::PaintCounter(QWidget* widget)
{
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint) ++m_count;
    // False passes the event on to the widget; true would swallow the paint and leave nothing
    // drawn.
    return false;
}
