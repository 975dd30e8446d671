// SPDX-License-Identifier: MIT
// The program next to a card library that lacks one of the six entries
// (mivra_read_channel3): the other five are bound and called, the missing
// one falls back.
#include <QCoreApplication>
#include <QTest>

#include <dlfcn.h>

#include <array>

#include "TestSupport.h"

namespace {

struct PartialKorvaneLog {
    int init_calls, open_calls, close_calls, read_calls, write_calls;
    uint32_t open_index;
    uint32_t write_length;
};

// The trace the stand-in library keeps, looked up in the loaded copy.
const PartialKorvaneLog* LibraryLog()
{
    const QByteArray path = (QCoreApplication::applicationDirPath() + "/" KORVANE_LIBRARY_FILE).toLocal8Bit();
    void* handle = dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto* log = static_cast<const PartialKorvaneLog*>(dlsym(handle, "partial_korvane_log"));
    dlclose(handle);  // the binding still holds the library
    return log;
}

}  // namespace

class MissingEntryTest : public QObject {
    Q_OBJECT

private slots:
    void otherEntriesStayBound()
    {
        MyDAQCard card;
        QVERIFY(card.IsLoaded());
        const PartialKorvaneLog* log = LibraryLog();
        QVERIFY(log);

        QCOMPARE(int(card.Init()), 5);  // the entry returned 0x105
        QCOMPARE(card.Open(200), 0u);
        QCOMPARE(log->open_index, 200u);
        card.Close();
        std::array<uint8_t, 512> block{};
        QCOMPARE(int(card.ReadChannel(512, block.data())), 0x5A);
        QCOMPARE(card.WriteChannel(77, block.data()), 0);
        QCOMPARE(log->write_length, 77u);
        QCOMPARE(log->init_calls, 1);
        QCOMPARE(log->open_calls, 1);
        QCOMPARE(log->close_calls, 1);
        QCOMPARE(log->read_calls, 1);
        QCOMPARE(log->write_calls, 1);
    }

    void missingEntryFallsBack()
    {
        MyDAQCard card;
        std::array<uint8_t, 512> block;
        block.fill(0x3C);
        QCOMPARE(card.ReadChannel3(512, block.data()), 1);
        QVERIFY(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x3C; }));
    }
};

QTEST_GUILESS_MAIN(MissingEntryTest)
#include "MissingEntryTest.moc"
