// SPDX-License-Identifier: MIT
// The card binding on the real library over the simulated card: loading,
// each wrapper's arguments and result, and unloading with a card still open.
#include <QTest>

#include <array>

#include "TestSupport.h"

class CardBindingTest : public QObject {
    Q_OBJECT

private slots:
    // Loading starts the USB layer once and looks for no card.
    void loadingStartsTheUsbLayerOnly()
    {
        SimulateCards(1);
        QVERIFY(!LibraryMapped());
        MyDAQCard card;
        QVERIFY(card.IsLoaded());
        QVERIFY(LibraryMapped());
        QCOMPARE(int(vusb_log_count_of("usb_init")), 1);
        QCOMPARE(int(vusb_log_count_of("usb_find_devices")), 0);
    }

    void initCountsCards_data()
    {
        QTest::addColumn<int>("cards");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("ten") << 10;
        QTest::newRow("eleven: the table holds ten") << 11;
    }
    void initCountsCards()
    {
        QFETCH(int, cards);
        SimulateCards(cards);
        MyDAQCard card;
        QCOMPARE(int(card.Init()), std::min(cards, 10));
    }

    // The index travels unchanged in the entry's argument; statuses come back.
    void openPassesTheIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<uint>("status");
        QTest::addColumn<int>("opens");
        QTest::newRow("first card") << 0 << 0u << 1;
        QTest::newRow("second card") << 1 << 0u << 1;
        QTest::newRow("past the cards found") << 2 << 1u << 0;
        QTest::newRow("255") << 255 << 1u << 0;
    }
    void openPassesTheIndex()
    {
        QFETCH(int, index);
        QFETCH(uint, status);
        QFETCH(int, opens);
        const auto devices = SimulateCards(2);
        MyDAQCard card;
        QCOMPARE(int(card.Init()), 2);
        vusb_log_clear();
        QCOMPARE(card.Open(static_cast<uint8_t>(index)), status);
        const auto opened = vusb_log_count_of("usb_open");
        QCOMPARE(int(opened), opens);
        if (opens == 1) QCOMPARE(vusb_log_at(0)->device, devices[index]);
    }

    // Channel three: the card's block lands in the caller's buffer, status 0;
    // without a connection status 1 and the buffer untouched.
    void readChannel3()
    {
        SimulateCards(1);
        MyDAQCard card;
        std::array<uint8_t, 512> block;
        block.fill(0xEE);
        QCOMPARE(card.ReadChannel3(512, block.data()), 1);
        QVERIFY(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xEE; }));

        card.Init();
        QCOMPARE(card.Open(0), 0u);
        vusb_log_clear();
        QCOMPARE(card.ReadChannel3(512, block.data()), 0);
        QCOMPARE(block, CounterBlock());
        QCOMPARE(int(vusb_log_count()), 1);
        QCOMPARE(vusb_log_at(0)->length, 512);
    }

    // Channel two gives back the reply's first byte, never the status: a
    // reply's byte when one arrives, the buffer's own byte when none does.
    void readChannelReturnsTheFirstByte()
    {
        SimulateCards(1);
        MyDAQCard card;
        card.Init();
        QCOMPARE(card.Open(0), 0u);
        const uint8_t message[] = {3, 0x41, 0x42, 0x43};
        QCOMPARE(card.WriteChannel(sizeof message, message), 0);
        uint8_t reply[1024] = {};
        QCOMPARE(int(card.ReadChannel(512, reply)), 3);
        QCOMPARE(int(reply[1]), 0x41);

        uint8_t untouched[1024];
        std::fill(std::begin(untouched), std::end(untouched), 0x77);
        QCOMPARE(int(card.ReadChannel(512, untouched)), 0x77);  // nothing pending: the read failed
    }

    // Unloading leaves an open card as it is: no release, no close.
    void destructionUnloadsWithoutClosing()
    {
        SimulateCards(1);
        {
            MyDAQCard card;
            card.Init();
            QCOMPARE(card.Open(0), 0u);
            vusb_log_clear();
        }
        QVERIFY(!LibraryMapped());
        QCOMPARE(int(vusb_log_count_of("usb_release_interface")), 0);
        QCOMPARE(int(vusb_log_count_of("usb_close")), 0);
    }
};

QTEST_GUILESS_MAIN(CardBindingTest)
#include "CardBindingTest.moc"
