// SPDX-License-Identifier: MIT
// The program's whole life through its own application object: InitInstance
// runs the test dialog modally as the main window and returns FALSE when it
// closes. Closed while the acquisition runs, the window ends without closing
// the card, and the library is unloaded after the window with the card still
// open.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "KorvaneTest.h"
#include "KorvaneTestDlg.h"
#include "TestSupport.h"

extern KorvaneTestApp theApp;

namespace {

void Click(Wnd* dialog, int id)
{
    Wnd* item = dialog->GetDlgItem(id);
    QVERIFY(item && NativeWidget(item));
    QTest::mouseClick(NativeWidget(item), Qt::LeftButton);
}

}  // namespace

class ProgramLifeTest : public QObject {
    Q_OBJECT

private slots:
    void closingWhileAcquiringEndsTheProgram()
    {
        vusb_reset();
        vusb_add_device(vusb_add_bus(), KORVANE_VENDOR_ID, KORVANE_PRODUCT_ID);
        QVERIFY(!LibraryMapped());

        // Seen inside the modal run.
        bool mainWindowIsTheDialog = false, libraryLoaded = false, checked = false;
        int readsWhileRunning = 0, closesBeforeTheEnd = -1;
        QTimer driver;
        driver.setInterval(10);
        int step = 0, waited = 0;
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* dlg = dynamic_cast<KorvaneTestDlg*>(AfxGetMainWnd());
            if (dlg == nullptr || !dlg->IsModalRunning()) {
                // No main window after a second: end whatever modal run there is.
                if (++waited == 100 && QApplication::activeModalWidget())
                    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
                return;
            }
            switch (step++) {
            case 0:
                mainWindowIsTheDialog = true;
                libraryLoaded = LibraryMapped();
                Click(dlg, 1001);
                Click(dlg, 1002);
                Click(dlg, 1008);
                break;
            case 1:
            case 2:
            case 3:
                break;  // let the acquisition tick
            default:
                readsWhileRunning = ChannelThreeReads();
                checked = qobject_cast<QAbstractButton*>(NativeWidget(dlg->GetDlgItem(1008)))->isChecked();
                closesBeforeTheEnd = int(vusb_log_count_of("usb_close") + vusb_log_count_of("usb_release_interface"));
                driver.stop();
                dlg->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
                break;
            }
        });
        driver.start();

        QCOMPARE(theApp.InitInstance(), FALSE);
        QVERIFY(mainWindowIsTheDialog);
        QVERIFY(libraryLoaded);
        QVERIFY(checked);
        QVERIFY2(readsWhileRunning >= 2, qPrintable(QString::number(readsWhileRunning)));
        QCOMPARE(closesBeforeTheEnd, 0);
        // The dialog object is gone with InitInstance's frame: the library is
        // unloaded, the card was never released or closed.
        QVERIFY(!LibraryMapped());
        QCOMPARE(int(vusb_log_count_of("usb_claim_interface")), 1);
        QCOMPARE(int(vusb_log_count_of("usb_release_interface")), 0);
        QCOMPARE(int(vusb_log_count_of("usb_close")), 0);
    }
};

QTEST_MAIN(ProgramLifeTest)
#include "ProgramLifeTest.moc"
