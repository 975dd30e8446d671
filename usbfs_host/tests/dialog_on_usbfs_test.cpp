// SPDX-License-Identifier: MIT
// The test program's dialog on the real stack: its card binding loads the
// unmodified libKorvane from the program's folder, which drives Debian's
// libusb 0.1 against the host's emulated usbfs. CTest runs this binary
// offscreen inside korvane_usbfs_host, once per bus, naming the case that
// fits the bus:
//   --cards 1 --pattern counter   findOpenReadShowsTheCardsBlock
//   --cards 0                     findWithoutCardSaysNoDevice
#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "platform/qt/testing/Testing.h"
#include "usbfs_host.h"

namespace {

// Message boxes take the application's name: this binary's file name.
WinApp g_testApp(nullptr);
const bool g_resourcesRegistered = (RegisterKorvaneTestResources(), true);

struct ShownBox {
    QString text;
    QString title;
    QStringList buttons;
};

// Records every message box the dialog shows and closes it at once, as a
// user clicking its button would.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        SetMessageBoxObserver([this](QMessageBox* box) {
            ShownBox shown{box->text(), box->windowTitle(), {}};
            for (QAbstractButton* button : box->buttons()) shown.buttons << button->text();
            m_boxes << shown;
            box->accept();
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxObserver(nullptr); }
    const QList<ShownBox>& boxes() const { return m_boxes; }

private:
    QList<ShownBox> m_boxes;
};

// The dialog's window as the modal run builds it (template, data exchange,
// OnInitDialog, shown), without a modal loop.
std::unique_ptr<KorvaneTestDlg> ShowDialog()
{
    auto dlg = std::make_unique<KorvaneTestDlg>();
    if (!dlg->Create(nullptr)) return nullptr;
    QWidget* window = NativeWidget(dlg.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    return dlg;
}

void Click(KorvaneTestDlg& dlg, int id)
{
    Wnd* item = dlg.GetDlgItem(id);
    QVERIFY2(item && NativeWidget(item), qPrintable(QString("no control %1").arg(id)));
    QTest::mouseClick(NativeWidget(item), Qt::LeftButton);
}

// Bytes card slot 0 has streamed on endpoint 0x83; -1 when the host does not answer.
long long StreamPosition()
{
    const std::string reply = usbfs_host::control_request("position 0");
    if (reply.rfind("ok ", 0) != 0) return -1;
    return std::stoll(reply.substr(3));
}

int CardsOnTheBus()
{
    const char* cards = std::getenv(usbfs_host::kCardsEnv);
    return cards ? std::atoi(cards) : -1;
}

}  // namespace

class DialogOnUsbfsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!std::getenv(usbfs_host::kControlEnv)) QSKIP("run this through korvane_usbfs_host");
    }

    // 查找设备 finds the card without a word, 打开 opens it, and 读通道三
    // puts exactly the 512 bytes the card streamed into the view, which
    // draws sample s of column i on row 256 - s.
    void findOpenReadShowsTheCardsBlock()
    {
        if (CardsOnTheBus() != 1) QSKIP("needs a bus with --cards 1 --pattern counter");
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QVERIFY2(dlg->m_card.IsLoaded(), "libKorvane.so.1 not found beside the program");
        MessageBoxRecorder boxes;

        Click(*dlg, IDC_FIND_DEVICE);
        Click(*dlg, IDC_OPEN_DEVICE);
        const long long start = StreamPosition();
        QVERIFY(start >= 0);
        Click(*dlg, IDC_READ_CHANNEL3);
        QCOMPARE(StreamPosition(), start + ViewStatic::kSamples);
        QCOMPARE(boxes.boxes().size(), 0);

        const uint8_t* shown = dlg->m_view.Data();
        for (int i = 0; i < ViewStatic::kSamples; ++i)
            QVERIFY2(shown[i] == static_cast<uint8_t>(start + i),
                     qPrintable(QString("sample %1 is %2, the card sent %3")
                                    .arg(i).arg(shown[i]).arg(static_cast<uint8_t>(start + i))));

        QCoreApplication::processEvents();
        const QImage view = RenderClientArea(&dlg->m_view);
        // Columns 0 .. 510: the last column's point ends the trace's final
        // segment, which the line drawing leaves out.
        for (int i = 0; i < ViewStatic::kSamples - 1; ++i) {
            const int row = 256 - shown[i];
            QVERIFY2((view.pixel(i, row) & 0xFFFFFFu) == 0,
                     qPrintable(QString("no trace at column %1, row %2").arg(i).arg(row)));
        }
        Click(*dlg, IDC_CLOSE_DEVICE);
    }

    // With no card on the bus 查找设备 says so once, in a box titled with
    // the program's name and one button 确定.
    void findWithoutCardSaysNoDevice()
    {
        if (CardsOnTheBus() != 0) QSKIP("needs a bus with --cards 0");
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QVERIFY2(dlg->m_card.IsLoaded(), "libKorvane.so.1 not found beside the program");
        MessageBoxRecorder boxes;

        Click(*dlg, IDC_FIND_DEVICE);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes()[0].text, QString("未发现设备!"));
        QCOMPARE(boxes.boxes()[0].title, QFileInfo(QCoreApplication::applicationFilePath()).baseName());
        QCOMPARE(boxes.boxes()[0].buttons, QStringList{"确定"});
    }
};

QTEST_MAIN(DialogOnUsbfsTest)
#include "dialog_on_usbfs_test.moc"
