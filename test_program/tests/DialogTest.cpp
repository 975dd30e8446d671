// SPDX-License-Identifier: MIT
// The test dialog on the simulated card: its controls as shown, each button's
// effect, the switch and its timer, and the speed test's message.
#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TestSupport.h"
#include "platform/qt/testing/Testing.h"

namespace {

// Counter readings for the speed test: each call advances by half a second
// of a 1 GHz counter, so the 1000 reads take exactly 0.5 s.
// A counter that advances 0.5 ms with every read of channel three, so the
// time a speed test shows tells how many reads it made: 1000 reads 0.5 s.
int64_t HalfMillisecondPerRead()
{
    return int64_t(ChannelThreeReads()) * 500;
}
constexpr int64_t kMicroseconds = 1'000'000;

QImage Snapshot(ProbeDlg& dlg)
{
    QCoreApplication::processEvents();
    return RenderClientArea(&dlg);
}

}  // namespace

class DialogTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        SetPerformanceCounterSource(nullptr, 0);
    }

    // ---------------------------------------------------------- the window

    // Pixel rectangles from dialog units with the dialog font's base units
    // 6 x 12: x * 6 / 4 and y * 12 / 8, halves rounded up.
    void controlsAsShown_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("1000 view") << 1000 << "" << QRect(11, 11, 515, 260);
        QTest::newRow("1001 查找设备") << 1001 << "查找设备" << QRect(536, 11, 75, 21);
        QTest::newRow("1002 打开") << 1002 << "打开" << QRect(536, 68, 75, 21);
        QTest::newRow("1003 关闭") << 1003 << "关闭" << QRect(536, 98, 75, 21);
        QTest::newRow("1004 读通道二") << 1004 << "读通道二" << QRect(536, 128, 75, 21);
        QTest::newRow("1006 读通道三") << 1006 << "读通道三" << QRect(536, 156, 75, 21);
        QTest::newRow("1007 速度测试") << 1007 << "速度测试" << QRect(536, 188, 75, 21);
        QTest::newRow("1008 开关") << 1008 << "开关" << QRect(536, 227, 75, 21);
    }
    void controlsAsShown()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        SimulateCards(0);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QWidget* widget = dlg->Item(id);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), rect);
        QVERIFY(widget->isVisible());
        String shown;
        dlg->GetDlgItem(id)->GetWindowText(shown);
        QCOMPARE(QString::fromUtf8(shown.GetString()), text);
        QCOMPARE(dlg->GetDlgItem(id)->GetDlgCtrlID(), id);
    }

    void windowAsShown()
    {
        SimulateCards(0);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QWidget* window = NativeWidget(dlg.get());
        QCOMPARE(window->windowTitle(), QString("KorvaneTest"));
        Rect client;
        dlg->GetClientRect(&client);
        QCOMPARE(client.Width(), 621);
        QCOMPARE(client.Height(), 281);
        // Pop-up with caption and system menu, no minimise or maximise box.
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    // Styles as they show: the view is a sunken frame that takes no focus,
    // the combo box has an edit field and an empty list, the switch is a
    // check box drawn as a push button, and the buttons are plain push
    // buttons (Enter clicks only the focused one).
    void controlStyles()
    {
        SimulateCards(0);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        auto* view = qobject_cast<QFrame*>(dlg->Item(1000));
        QVERIFY(view);
        QCOMPARE(view->frameShadow(), QFrame::Sunken);
        QCOMPARE(view->focusPolicy(), Qt::NoFocus);

        auto* combo = qobject_cast<QComboBox*>(dlg->Item(1005));
        QVERIFY(combo);
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->count(), 0);
        QCOMPARE(combo->geometry().topLeft(), QPoint(539, 41));
        QCOMPARE(combo->width(), 72);

        auto* toggle = qobject_cast<QPushButton*>(dlg->Item(1008));
        QVERIFY2(toggle, "the switch is drawn as a push button");
        QVERIFY(toggle->isCheckable());
        for (int id : {1001, 1002, 1003, 1004, 1006, 1007}) {
            auto* button = qobject_cast<QPushButton*>(dlg->Item(id));
            QVERIFY(button);
            QVERIFY(!button->isCheckable());
            QVERIFY(!button->isDefault() && !button->autoDefault());
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
    }

    // Template order is the tab order: the combo box comes fifth, after 1004,
    // though it stands between 1001 and 1002 on the screen.
    void tabOrder()
    {
        SimulateCards(0);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QWidget* window = NativeWidget(dlg.get());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(QApplication::focusWidget(), dlg->Item(1001));
        auto focusedId = [&]() {
            for (int id = 1000; id <= 1008; ++id) {
                QWidget* item = dlg->Item(id);
                QWidget* focus = QApplication::focusWidget();
                if (item && focus && (focus == item || item->isAncestorOf(focus))) return id;
            }
            return -1;
        };
        const int expected[] = {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1001};
        for (int id : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusedId(), id);
        }
    }

    // ---------------------------------------------------------- the buttons

    // No card: "未发现设备!" on every click, in a box titled with the
    // program's name, one button 确定, no icon. Cards: nothing shown.
    void findDevice_data()
    {
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("boxes");
        QTest::newRow("no card") << 0 << 2;
        QTest::newRow("one card") << 1 << 0;
        QTest::newRow("three cards") << 3 << 0;
    }
    void findDevice()
    {
        QFETCH(int, cards);
        QFETCH(int, boxes);
        SimulateCards(cards);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        MessageBoxCatcher catcher;
        dlg->Click(1001);
        dlg->Click(1001);
        QCOMPARE(catcher.boxes().size(), boxes);
        for (const auto& box : catcher.boxes()) {
            QCOMPARE(box.text, QString("未发现设备!"));
            QCOMPARE(box.title, QFileInfo(QCoreApplication::applicationFilePath()).baseName());
            QCOMPARE(box.buttons, QStringList{"确定"});
            QVERIFY(!box.hasIcon);
        }
        QCOMPARE(int(vusb_log_count_of("usb_find_devices")), 2);
    }

    // 打开 opens card 0 of the latest find; before any find it fails in the
    // library, silently.
    void openDevice_data()
    {
        QTest::addColumn<bool>("findFirst");
        QTest::addColumn<int>("claims");
        QTest::newRow("after a find") << true << 1;
        QTest::newRow("before any find") << false << 0;
    }
    void openDevice()
    {
        QFETCH(bool, findFirst);
        QFETCH(int, claims);
        SimulateCards(2);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        MessageBoxCatcher catcher;
        if (findFirst) dlg->Click(1001);
        dlg->Click(1002);
        QCOMPARE(int(vusb_log_count_of("usb_claim_interface")), claims);
        QCOMPARE(catcher.boxes().size(), 0);
    }

    void closeDevice()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->Click(1001);
        dlg->Click(1002);
        dlg->Click(1003);
        QCOMPARE(int(vusb_log_count_of("usb_release_interface")), 1);
        QCOMPARE(int(vusb_log_count_of("usb_close")), 1);
        // Reading after the close calls the library all the same; it fails
        // there without a USB call.
        const int reads = ChannelThreeReads();
        dlg->Click(1006);
        QCOMPARE(ChannelThreeReads(), reads);
    }

    // 读通道三 replaces all 512 samples with the card's block and repaints.
    void readChannel3ShowsTheCardsBlock()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->Click(1001);
        dlg->Click(1002);
        PaintCounter paints(NativeWidget(&dlg->m_view));
        dlg->Click(1006);
        QCOMPARE(ChannelThreeReads(), 1);
        const auto expected = CounterBlock();
        QVERIFY(std::equal(expected.begin(), expected.end(), dlg->m_view.Data()));
        QTRY_VERIFY(paints.count() >= 1);
        const QImage view = RenderClientArea(&dlg->m_view);
        for (int x : {1, 100, 200, 255, 300, 510})
            QCOMPARE(view.pixel(x, 256 - expected[x]) | 0xFF000000u, 0xFF000000u);
    }

    // A failed read (no card open) still hands its block to the view: the
    // block starts zeroed, so the trace lies on the bottom edge.
    void readChannel3WithoutCardShowsZeros()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->Click(1006);
        for (int i = 0; i < 512; ++i) QCOMPARE(int(dlg->m_view.Data()[i]), 0);
    }

    // 读通道二 reads the channel and changes nothing in the window, whether
    // the read succeeds or fails.
    void readChannel2ChangesNothing_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("replyPending");
        QTest::newRow("card open, reply waiting") << true << true;
        QTest::newRow("card open, no reply") << true << false;
        QTest::newRow("no card open") << false << false;
    }
    void readChannel2ChangesNothing()
    {
        QFETCH(bool, opened);
        QFETCH(bool, replyPending);
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        if (opened) {
            dlg->Click(1001);
            dlg->Click(1002);
        }
        if (replyPending) {
            const uint8_t message[] = {3, 0x11, 0x22, 0x33};
            QCOMPARE(dlg->m_card.WriteChannel(sizeof message, message), 0);
        }
        const QImage before = Snapshot(*dlg);
        const std::vector<uint8_t> samples(dlg->m_view.Data(), dlg->m_view.Data() + 512);
        MessageBoxCatcher catcher;
        vusb_log_clear();
        dlg->Click(1004);
        QCOMPARE(int(vusb_log_count_of("usb_bulk_read")), opened ? 1 : 0);
        QCOMPARE(Snapshot(*dlg), before);
        QVERIFY(std::equal(samples.begin(), samples.end(), dlg->m_view.Data()));
        QCOMPARE(catcher.boxes().size(), 0);
    }

    // Text typed into the combo box reaches no handler and no card call.
    void comboBoxTextChangesNothing()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        vusb_log_clear();
        auto* combo = qobject_cast<QComboBox*>(dlg->Item(1005));
        QVERIFY(combo && combo->lineEdit());
        MessageBoxCatcher catcher;
        QTest::keyClicks(combo->lineEdit(), "abc");
        QTest::keyClick(combo->lineEdit(), Qt::Key_Down);
        QCOMPARE(combo->currentText(), QString("abc"));
        QCOMPARE(int(vusb_log_count()), 0);
        QCOMPARE(catcher.boxes().size(), 0);
    }

    // ---------------------------------------------------------- the switch

    // Released and stopped at start; each click flips box, timer 1 and
    // m_bSwitch together; m_bSwitch holds the state the next click gives.
    void switchAlternates()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->Click(1001);
        dlg->Click(1002);
        auto* box = qobject_cast<QAbstractButton*>(dlg->Item(1008));
        QVERIFY(box);
        QCOMPARE(dlg->m_bSwitch, 1);
        QVERIFY(!box->isChecked());
        QTest::qWait(20);
        QVERIFY(dlg->m_timerIds.empty());

        for (int click = 1; click <= 4; ++click) {
            const bool running = click % 2 == 1;
            dlg->Click(1008);
            QCOMPARE(box->isChecked(), running);
            QCOMPARE(dlg->m_bSwitch, running ? 0 : 1);
            QCOMPARE(int(dlg->IsDlgButtonChecked(1008)), running ? 1 : 0);
            if (running) {
                const size_t ticks = dlg->m_timerIds.size();
                QTRY_VERIFY(dlg->m_timerIds.size() >= ticks + 3);
            } else {
                QCoreApplication::processEvents();
                const size_t ticks = dlg->m_timerIds.size();
                QTest::qWait(30);
                QCOMPARE(dlg->m_timerIds.size(), ticks);
            }
        }
        for (UINT_PTR id : dlg->m_timerIds) QCOMPARE(id, UINT_PTR(1));
    }

    // Every tick reads channel three and hands the whole block to the view.
    void ticksPlotTheCardsBlocks()
    {
        SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->Click(1001);
        dlg->Click(1002);
        const int before = ChannelThreeReads();
        dlg->Click(1008);
        QTRY_VERIFY(dlg->m_timerIds.size() >= 5);
        dlg->Click(1008);
        QCoreApplication::processEvents();
        QCOMPARE(ChannelThreeReads() - before, int(dlg->m_timerIds.size()));
        const auto expected = CounterBlock();
        QVERIFY(std::equal(expected.begin(), expected.end(), dlg->m_view.Data()));
    }

    // ---------------------------------------------------------- speed test

    // 1000 reads of 512 bytes in 0.5 s: 1024 KB/s. A throughput is shown only
    // when every read succeeded; the first failed read ends the test, and the
    // message names it and the time up to and including it.
    void speedTestMessage_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("goodReads");     // before the card stops answering; -1 never stops
        QTest::addColumn<int>("readsMade");
        QTest::addColumn<QString>("message");
        QTest::newRow("all reads succeed") << true << -1 << 1000 << "Time = 0.500000Sec,Speed = 1024.000000KBps";
        QTest::newRow("first read fails") << true << 0 << 1 << "Time = 0.000500Sec,第 1 次读取失败";
        QTest::newRow("fourth read fails") << true << 3 << 4 << "Time = 0.002000Sec,第 4 次读取失败";
        QTest::newRow("last read fails") << true << 999 << 1000 << "Time = 0.500000Sec,第 1000 次读取失败";
        QTest::newRow("no card open") << false << -1 << 0 << "Time = 0.000000Sec,第 1 次读取失败";
    }
    void speedTestMessage()
    {
        QFETCH(bool, opened);
        QFETCH(int, goodReads);
        QFETCH(int, readsMade);
        QFETCH(QString, message);
        const auto devices = SimulateCards(1);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        if (opened) {
            dlg->Click(1001);
            dlg->Click(1002);
        }
        // The card dies for good: every read from then on fails.
        if (goodReads >= 0) vusb_set_transfer_fault_after(devices[0], 0x83, goodReads, VUSB_TRANSFER_ERROR, -1, 0);
        SetPerformanceCounterSource(&HalfMillisecondPerRead, kMicroseconds);
        const std::vector<uint8_t> samples(dlg->m_view.Data(), dlg->m_view.Data() + 512);
        const int reads = ChannelThreeReads();

        MessageBoxCatcher catcher;
        dlg->Click(1007);
        QCOMPARE(catcher.boxes().size(), 1);
        QCOMPARE(catcher.boxes()[0].text, message);
        QCOMPARE(catcher.boxes()[0].buttons, QStringList{"确定"});
        QCOMPARE(ChannelThreeReads() - reads, readsMade);
        QVERIFY2(std::equal(samples.begin(), samples.end(), dlg->m_view.Data()), "the view is not updated");
    }
};

QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
