// SPDX-License-Identifier: MIT
// The program without its card library: every wrapper falls back to what
// its callers already handle, and the dialog still works as a window.
#include <QTest>

#include <array>

#include "TestSupport.h"

class MissingLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void bindingFallsBack()
    {
        MyDAQCard card;
        QVERIFY(!card.IsLoaded());
        QCOMPARE(int(card.Init()), 0);
        QCOMPARE(card.Open(0), 1u);
        card.Close();

        std::array<uint8_t, 512> block;
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
        const auto before = block;
        QCOMPARE(card.ReadChannel3(512, block.data()), 1);
        QCOMPARE(block, before);
        QCOMPARE(int(card.ReadChannel(512, block.data())), int(before[0]));
        QCOMPARE(block, before);
        QCOMPARE(card.WriteChannel(4, block.data()), 1);
    }

    // Every button still does its job: find reports no card, the
    // speed test ends at its first read, which fails, the switch runs its timer.
    void dialogRunsWithoutTheLibrary()
    {
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        QVERIFY(!dlg->m_card.IsLoaded());
        MessageBoxCatcher catcher;
        dlg->Click(1001);
        dlg->Click(1002);
        dlg->Click(1004);
        dlg->Click(1006);
        dlg->Click(1003);
        dlg->Click(1007);
        QCOMPARE(catcher.boxes().size(), 2);
        QCOMPARE(catcher.boxes()[0].text, QString("未发现设备!"));
        QVERIFY2(catcher.boxes()[1].text.endsWith(",第 1 次读取失败"), qPrintable(catcher.boxes()[1].text));
        dlg->Click(1008);
        QTRY_VERIFY(!dlg->m_timerIds.empty());
        dlg->Click(1008);
    }
};

QTEST_MAIN(MissingLibraryTest)
#include "MissingLibraryTest.moc"
