// SPDX-License-Identifier: MIT
// The korvane tool on the real stack: each case runs the built program as a child process inside
// korvane_usbfs_host, whose simulated card streams the counter pattern (byte n of the stream is
// n & 0xFF) and counts what it sent, so a file can be checked against exactly what the card sent.
// CTest runs this binary once per bus, naming the cases that fit it:
//   --cards 1 --pattern counter   the cases of the one-card bus
//   --cards 2 --pattern counter   the cases of the two-card bus (cards by place across a replug)
//   --cards 0                     noCardIsExitThree
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "platform/qt/Testing.h"
#include "usbfs_host.h"

namespace {

WinApp g_testApp(nullptr);
const bool g_resourcesRegistered = (RegisterKorvaneTestResources(), true);

struct Result {
    int status = -1;  // exit code; -1 when the program crashed or hung
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

Result Korvane(const QStringList& args, const QString& folder = QString())
{
    QProcess process;
    process.setProgram(KORVANE_CLI);
    process.setArguments(args);
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    process.start();
    Result result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
    return result;
}

QString Describe(const Result& r)
{
    return QString("exit %1\nstdout: %2\nstderr: %3").arg(r.status).arg(QString(r.out.left(800))).arg(QString(r.err));
}

// Bytes card slot `slot` has streamed on endpoint 0x83; -1 when the host does not answer.
long long StreamPosition(int slot = 0)
{
    const std::string reply = usbfs_host::control_request("position " + std::to_string(slot));
    if (reply.rfind("ok ", 0) != 0) return -1;
    return std::stoll(reply.substr(3));
}

bool Control(const std::string& request) { return usbfs_host::control_request(request) == "ok"; }

int CardsOnTheBus()
{
    const char* cards = std::getenv(usbfs_host::kCardsEnv);
    return cards ? std::atoi(cards) : -1;
}

// Where `bytes` first differs from the card's stream starting at byte `start`; -1 when it does not.
qint64 FirstMismatch(const QByteArray& bytes, long long start)
{
    for (qint64 i = 0; i < bytes.size(); ++i)
        if (static_cast<uint8_t>(bytes[i]) != static_cast<uint8_t>(start + i)) return i;
    return -1;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files of the folder other than `keep`: a temporary file left behind shows here.
QStringList Leftovers(const QString& folder, const QStringList& keep = {})
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : keep) names.removeAll(name);
    return names;
}

// Starts `korvane stream ARGS` and waits until card slot 0 has streamed more than `bytes` past
// `start`; false when it does not within 30 s.
bool StartStream(QProcess& process, const QStringList& args, long long start, long long bytes)
{
    process.setProgram(KORVANE_CLI);
    process.setArguments(QStringList{"stream"} + args);
    process.start();
    if (!process.waitForStarted()) return false;
    QElapsedTimer waited;
    waited.start();
    while (StreamPosition() <= start + bytes) {
        if (waited.elapsed() > 30000) return false;
        QThread::msleep(5);
    }
    return true;
}

#define VERIFY_RUN(condition, result) QVERIFY2(condition, qPrintable(Describe(result)))

// The dialog's window as the modal run builds it, without a modal loop.
std::unique_ptr<KorvaneTestDlg> ShowDialog()
{
    auto dlg = std::make_unique<KorvaneTestDlg>();
    if (!dlg->Create(nullptr)) return nullptr;
    dlg->GetWidget()->show();
    if (!QTest::qWaitForWindowExposed(dlg->GetWidget())) return nullptr;
    return dlg;
}

}  // namespace

class CliOnUsbfsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!std::getenv(usbfs_host::kControlEnv)) QSKIP("run this through korvane_usbfs_host");
        QVERIFY(m_folder.isValid());
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
    }

    void scanAndInfo()
    {
        RequireCards(1);
        Result r = Korvane({"scan", "--json"});
        VERIFY_RUN(r.status == 0 && r.json()["cards"].toInt() == 1 && r.json()["list"].toArray().size() == 1, r);
        const QJsonObject card = r.json()["list"].toArray()[0].toObject();
        const QString place = card["bus_address"].toString();
        VERIFY_RUN(card["index"].toInt() == 0 && card["bus"].toInt() == 1 && card["address"].toInt() >= 2 &&
                       place == QString::asprintf("%03d.%03d", card["bus"].toInt(), card["address"].toInt()) &&
                       card["firmware_version"].toInt() == 0x0105 && card.contains("serial"),
                   r);
        // The text names the same card; a serial shows where the card has one.
        const QString serial = card["serial"].isNull() ? "" : ", serial " + card["serial"].toString();
        r = Korvane({"scan"});
        VERIFY_RUN(r.status == 0 && r.out == "1 Korvane card found\ncard 0: " + place + serial + ", firmware 0x0105\n", r);

        r = Korvane({"info"});
        VERIFY_RUN(r.status == 0 && r.out.startsWith("card 0 (" + place.toUtf8() + ")\n") &&
                       r.out.contains("firmware version: 0x0105 (261)") && r.out.contains("mode: 0x07 (7)"),
                   r);
        r = Korvane({"info", "--card", place});
        VERIFY_RUN(r.status == 0 && r.out.startsWith("card " + place.toUtf8() + "\n"), r);
        const QJsonObject info = Korvane({"info", "--json"}).json();
        QCOMPARE(info["firmware_version"].toInt(), 0x0105);
        QCOMPARE(info["firmware_version_hex"].toString(), QString("0x0105"));
        QCOMPARE(info["mode"].toInt(), 7);
        QCOMPARE(info["exit_status"].toInt(), 0);
    }

    // Whatever the block size, format and destination, the samples are the card's stream with no gap,
    // no duplicate and nothing lost between blocks.
    void readIsTheCardsSequence_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("toFile");
        QTest::newRow("one block, standard output") << QStringList{} << 512 << false;
        QTest::newRow("5 x 512 into a file") << QStringList{"--blocks", "5"} << 2560 << true;
        QTest::newRow("3 x 1000 into a file") << QStringList{"--blocks", "3", "--block-size", "1000"} << 3000 << true;
        QTest::newRow("4 x 16384, standard output") << QStringList{"--blocks", "4", "--block-size", "16384"} << 65536 << false;
    }
    void readIsTheCardsSequence()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        QFETCH(int, bytes);
        QFETCH(bool, toFile);
        const QString path = m_folder.filePath("samples.bin");
        if (toFile) args << "-o" << path;
        const long long start = StreamPosition();
        const Result r = Korvane(QStringList{"read"} + args);
        VERIFY_RUN(r.status == 0, r);
        QCOMPARE(StreamPosition(), start + bytes);
        const QByteArray data = toFile ? ReadFile(path) : r.out;
        QCOMPARE(data.size(), bytes);
        QCOMPARE(FirstMismatch(data, start), -1);
        QCOMPARE(Leftovers(m_folder.path(), {"samples.bin"}), QStringList());
    }

    void readCsvAndJson()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("samples.csv");
        long long start = StreamPosition();
        Result r = Korvane({"read", "--format", "csv", "--blocks", "2", "--block-size", "300", "-o", path, "--json"});
        VERIFY_RUN(r.status == 0 && r.json()["bytes"].toInt() == 600 && r.json()["file"].toString() == path, r);
        const QList<QByteArray> lines = ReadFile(path).split('\n');
        QCOMPARE(lines.size(), 1 + 600 + 1);  // header, samples, the empty piece after the last newline
        QCOMPARE(lines[0], QByteArray("block,sample,value"));
        for (int n = 0; n < 600; ++n) {
            const QByteArray expected = QByteArray::number(n / 300) + "," + QByteArray::number(n % 300) + "," +
                                        QByteArray::number(static_cast<uint8_t>(start + n));
            QCOMPARE(lines[1 + n], expected);
        }

        start = StreamPosition();
        r = Korvane({"read", "--json", "--blocks", "2", "--block-size", "4"});
        VERIFY_RUN(r.status == 0, r);
        const QJsonArray samples = r.json()["samples"].toArray();
        QCOMPARE(samples.size(), 2);
        for (int n = 0; n < 8; ++n) QCOMPARE(samples[n / 4].toArray()[n % 4].toInt(), int(static_cast<uint8_t>(start + n)));
    }

    // The picture is the dialog's view showing the same block, pixel for pixel.
    void plotPixelsEqualTheView()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("block.png");
        const long long start = StreamPosition();
        const Result r = Korvane({"plot", "-o", path, "--json"});
        VERIFY_RUN(r.status == 0 && r.json()["width"].toInt() == 512 && r.json()["height"].toInt() == 257, r);
        QCOMPARE(StreamPosition(), start + 512);
        const QImage plot(path);
        QVERIFY2(!plot.isNull(), "the PNG does not decode");
        QCOMPARE(plot.size(), QSize(512, 257));

        uint8_t block[512];
        for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(start + i);
        auto dlg = ShowDialog();
        QVERIFY(dlg);
        dlg->m_view.SetData(512, block);
        QCoreApplication::processEvents();
        const QImage view = RenderClientArea(&dlg->m_view).convertToFormat(QImage::Format_RGB32);
        QVERIFY(view.width() >= 512 && view.height() >= 257);
        const QImage shown = plot.convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        QString first;
        for (int y = 0; y < 257; ++y)
            for (int x = 0; x < 512; ++x)
                if ((shown.pixel(x, y) & 0xFFFFFF) != (view.pixel(x, y) & 0xFFFFFF) && differing++ == 0)
                    first = QString("first at (%1, %2)").arg(x).arg(y);
        QVERIFY2(differing == 0, qPrintable(QString("%1 pixels differ, %2").arg(differing).arg(first)));
    }

    void speedCountsItsReads()
    {
        RequireCards(1);
        const long long start = StreamPosition();
        Result r = Korvane({"speed", "--reads", "50", "--block-size", "1024", "--json"});
        const QJsonObject speed = r.json();
        VERIFY_RUN(r.status == 0 && speed["reads"].toInt() == 50 && speed["failed_reads"].toInt() == 0 &&
                       speed["bytes"].toInt() == 51200 && speed["mb_per_s"].toDouble() > 0 &&
                       speed["seconds"].toDouble() > 0,
                   r);
        QCOMPARE(StreamPosition(), start + 51200);
        r = Korvane({"speed", "--reads", "20"});
        VERIFY_RUN(r.status == 0 && r.out.contains("failed reads: 0 of 20") && r.out.contains("KB/s"), r);
    }

    // A byte count that is no multiple of the block size ends on a shorter last read.
    void streamIsTheCardsSequence()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("stream.bin");
        long long start = StreamPosition();
        Result r = Korvane({"stream", "--bytes", "100000", "--block-size", "4096", "-o", path, "--json"});
        VERIFY_RUN(r.status == 0 && r.json()["bytes"].toInt() == 100000 && r.json()["blocks"].toInt() == 25 &&
                       !r.json()["interrupted"].toBool(),
                   r);
        QCOMPARE(StreamPosition(), start + 100000);
        QByteArray data = ReadFile(path);
        QCOMPARE(data.size(), 100000);
        QCOMPARE(FirstMismatch(data, start), -1);

        start = StreamPosition();
        r = Korvane({"stream", "--seconds", "0.3"});
        VERIFY_RUN(r.status == 0 && r.out.size() > 0 && r.err.contains("streamed"), r);
        QCOMPARE(StreamPosition(), start + r.out.size());
        QCOMPARE(FirstMismatch(r.out, start), -1);
        QCOMPARE(Leftovers(m_folder.path(), {"stream.bin"}), QStringList());
    }

    // SIGINT ends the stream after the block under way: everything the card sent is in the file,
    // the totals are printed and the status is 130.
    void streamStopsCleanlyOnSigint()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("stream.bin");
        const long long start = StreamPosition();
        QProcess process;
        QVERIFY(StartStream(process, {"--block-size", "4096", "-o", path}, start, 200 * 4096));
        QVERIFY(!QFile::exists(path));  // nothing under the asked name while it runs
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 130, qPrintable(QString("exit %1: %2").arg(process.exitCode()).arg(QString(process.readAllStandardError()))));
        QVERIFY2(out.contains("interrupted") && out.contains("streamed"), out.constData());
        const QByteArray data = ReadFile(path);
        QCOMPARE(data.size() % 4096, 0);
        QCOMPARE(static_cast<long long>(data.size()), StreamPosition() - start);
        // The totals count what the file holds.
        QVERIFY2(out.startsWith("streamed " + QByteArray::number(data.size()) + " bytes in " +
                                QByteArray::number(data.size() / 4096) + " blocks"),
                 out.constData());
        QCOMPARE(FirstMismatch(data, start), -1);
        QCOMPARE(Leftovers(m_folder.path(), {"stream.bin"}), QStringList());
    }

    void selftestPasses()
    {
        RequireCards(1);
        Result r = Korvane({"selftest"});
        VERIFY_RUN(r.status == 0 && r.out.count("PASS ") == 7 && !r.out.contains("FAIL"), r);
        r = Korvane({"selftest", "--json"});
        const QJsonObject test = r.json();
        VERIFY_RUN(r.status == 0 && test["passed"].toBool(), r);
        QStringList names;
        for (const QJsonValue step : test["steps"].toArray()) {
            QVERIFY2(step["passed"].toBool(), qPrintable(step["step"].toString()));
            names << step["step"].toString();
        }
        QCOMPARE(names, (QStringList{"find", "open", "version", "mode", "channel2", "channel3", "speed"}));
    }

    // A transfer that moved fewer bytes than asked (short, or none after a stall) or failed (the
    // card did not answer within the timeout) fails the command with status 1; whatever the
    // command writes holds exactly the bytes the card sent, and the short and failed reads are
    // counted apart. libusb 0.1 clears a stall and reports a transfer of no bytes.
    void faultedTransfers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("cardBytes");  // what the card sends in the run: the file's or the count's bytes
        QTest::addColumn<int>("shortReads");
        QTest::addColumn<int>("failedReads");
        QTest::addColumn<QString>("failedStep");  // selftest
        const QStringList read{"read", "--json", "-o", "out", "--blocks"};
        const QStringList stream{"stream", "--json", "-o", "out", "--bytes"};
        QTest::newRow("read, timeout") << "timeout 0 83" << read + QStringList{"3"} << 0 << 0 << 1 << "";
        QTest::newRow("read, empty") << "short 0 83 0" << read + QStringList{"2"} << 512 << 1 << 0 << "";
        QTest::newRow("read, stall") << "stall 0 83" << read + QStringList{"2"} << 512 << 1 << 0 << "";
        QTest::newRow("read, short") << "short 0 83 100" << read + QStringList{"2"} << 612 << 1 << 0 << "";
        QTest::newRow("read channel two, timeout") << "timeout 0 82" << QStringList{"read", "--json", "-o", "out", "--channel", "2"} << 0 << 0 << 1 << "";
        QTest::newRow("stream, timeout") << "timeout 0 83" << stream + QStringList{"8192"} << 8192 << 0 << 1 << "";
        QTest::newRow("stream, stall") << "stall 0 83" << stream + QStringList{"8192"} << 8192 << 1 << 0 << "";
        QTest::newRow("stream, short") << "short 0 83 100" << stream + QStringList{"10000", "--block-size", "1000"} << 10000 << 1 << 0 << "";
        QTest::newRow("speed, timeout") << "timeout 0 83" << QStringList{"speed", "--json", "--reads", "10"} << 9 * 512 << 0 << 1 << "";
        QTest::newRow("speed, stall") << "stall 0 83" << QStringList{"speed", "--json", "--reads", "10"} << 9 * 512 << 1 << 0 << "";
        QTest::newRow("plot, timeout") << "timeout 0 83" << QStringList{"plot", "-o", "out"} << 0 << 0 << 0 << "";
        QTest::newRow("plot, short") << "short 0 83 100" << QStringList{"plot", "-o", "out"} << 100 << 0 << 0 << "";
        QTest::newRow("selftest, channel two timeout") << "timeout 0 82" << QStringList{"selftest"} << -1 << 0 << 0 << "channel2";
        QTest::newRow("selftest, channel two short") << "short 0 82 3" << QStringList{"selftest"} << -1 << 0 << 0 << "channel2";
        QTest::newRow("selftest, channel three timeout") << "timeout 0 83" << QStringList{"selftest"} << -1 << 0 << 0 << "channel3";
        QTest::newRow("selftest, channel three stall") << "stall 0 83" << QStringList{"selftest"} << -1 << 0 << 0 << "channel3";
        QTest::newRow("selftest, channel three short") << "short 0 83 511" << QStringList{"selftest"} << -1 << 0 << 0 << "channel3";
    }
    void faultedTransfers()
    {
        RequireCards(1);
        QFETCH(QString, fault);
        QFETCH(QStringList, args);
        QFETCH(int, cardBytes);
        QFETCH(int, shortReads);
        QFETCH(int, failedReads);
        QFETCH(QString, failedStep);
        QVERIFY(Control(fault.toStdString()));
        const long long start = StreamPosition();
        const Result r = Korvane(args, m_folder.path());
        VERIFY_RUN(r.status == 1, r);
        if (!failedStep.isEmpty()) {
            VERIFY_RUN(r.out.contains(("FAIL " + failedStep).toUtf8()), r);
            return;
        }
        QCOMPARE(StreamPosition(), start + cardBytes);
        if (args[0] == "plot") {
            QCOMPARE(Leftovers(m_folder.path()), QStringList());  // no picture of a block that did not arrive
            return;
        }
        const QJsonObject json = r.json();
        VERIFY_RUN(json["bytes"].toInt() == cardBytes && json["short_reads"].toInt() == shortReads &&
                       json["failed_reads"].toInt() == failedReads && json["exit_status"].toInt() == 1,
                   r);
        if (args[0] == "speed") return;
        const QByteArray data = ReadFile(m_folder.filePath("out"));
        QCOMPARE(data.size(), cardBytes);
        QCOMPARE(FirstMismatch(data, start), -1);
        QCOMPARE(Leftovers(m_folder.path(), {"out"}), QStringList());
    }

    // A stream goes on past failures that are not in a row: twelve stalls spread over a stream
    // neither end it nor lose a byte. Ten reads in a row that move nothing would.
    void streamOutlastsScatteredFailures()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("stream.bin");
        const long long start = StreamPosition();
        QProcess process;
        QVERIFY(StartStream(process, {"--seconds", "3", "--block-size", "4096", "--json", "-o", path}, start, 0));
        constexpr int kStalls = 12;
        for (int i = 0; i < kStalls && process.state() == QProcess::Running; ++i) {
            // The stall hits the next read; once two more reads have moved bytes it was taken.
            const long long armed = StreamPosition();
            QVERIFY(Control("stall 0 83"));
            QTRY_VERIFY_WITH_TIMEOUT(StreamPosition() > armed + 2 * 4096 || process.state() != QProcess::Running, 10000);
        }
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput();
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        QVERIFY2(process.exitCode() == 1 && json["short_reads"].toInt() == kStalls && json["failed_reads"].toInt() == 0 &&
                     json["error"].toString() == "12 short reads, 0 failed reads",
                 out.constData());
        const QByteArray data = ReadFile(path);
        QCOMPARE(static_cast<long long>(data.size()), StreamPosition() - start);
        QCOMPARE(FirstMismatch(data, start), -1);
    }

    // An unplug while a read is in flight: the stream ends with status 3 naming the card, and the
    // file holds the card's stream up to there, no block twice.
    void unplugInFlight()
    {
        RequireCards(1);
        const QString path = m_folder.filePath("stream.bin");
        const long long start = StreamPosition();
        QProcess process;
        QVERIFY(StartStream(process, {"--block-size", "4096", "--json", "-o", path}, start, 100 * 4096));
        QVERIFY(Control("unplug 0"));
        const bool finished = process.waitForFinished(30000);
        QVERIFY(usbfs_host::control_request("replug 0").rfind("ok ", 0) == 0);  // the next cases need the card
        QVERIFY(finished);
        const QByteArray out = process.readAllStandardOutput();
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        const QByteArray data = ReadFile(path);
        QVERIFY2(process.exitCode() == 3 && json["failed_reads"].toInt() == 1 &&
                     json["error"].toString() == "card 0 (" + json["bus_address"].toString() + ") is gone" &&
                     json["bytes"].toInteger() == data.size() && data.size() > 100 * 4096,
                 out.constData());
        QCOMPARE(FirstMismatch(data, start), -1);
    }

    // Channel two from the shell: a message sent, its echo read back, by one command or two.
    void channelTwoRoundTrip_data()
    {
        QTest::addColumn<QList<QStringList>>("commands");  // run in turn; the last one's output counts
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("echo") << QList<QStringList>{{"echo", "01", "02ff", "0x7e"}} << 0 << QByteArray("01 02 ff 7e\n");
        QTest::newRow("echo, empty message") << QList<QStringList>{{"echo", ""}} << 0 << QByteArray("\n");
        QTest::newRow("write, then read") << QList<QStringList>{{"write", "aa:bb:cc"}, {"read", "--channel", "2"}} << 0
                                          << QByteArray("\x03\xaa\xbb\xcc");
        QTest::newRow("read --send, twice") << QList<QStringList>{{"read", "--channel", "2", "--send", "0a", "0b", "--blocks", "2"}}
                                            << 0 << QByteArray("\x02\x0a\x0b\x02\x0a\x0b");
        QTest::newRow("read without a message") << QList<QStringList>{{"read", "--channel", "2"}} << 1 << QByteArray();
        QTest::newRow("echo of a file") << QList<QStringList>{{"echo", "--file", "message.bin"}} << 0
                                        << QByteArray("00 01 02 03 04 05 06 07 08 09\n");
        QTest::newRow("write, too long") << QList<QStringList>{{"write", QString("ab").repeated(256)}} << 2 << QByteArray();
        QTest::newRow("write, not hex") << QList<QStringList>{{"write", "0g"}} << 2 << QByteArray();
        QTest::newRow("write, odd digits") << QList<QStringList>{{"write", "abc"}} << 2 << QByteArray();
        QTest::newRow("write, nothing") << QList<QStringList>{{"write"}} << 2 << QByteArray();
    }
    void channelTwoRoundTrip()
    {
        RequireCards(1);
        QFETCH(QList<QStringList>, commands);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFile message(m_folder.filePath("message.bin"));
        QVERIFY(message.open(QIODevice::WriteOnly) && message.write(QByteArray("\0\1\2\3\4\5\6\7\x08\x09", 10)) == 10);
        message.close();
        Result r;
        for (const QStringList& args : commands) r = Korvane(args, m_folder.path());
        VERIFY_RUN(r.status == status && r.out == out, r);
    }

    // The longest message, 255 bytes, goes and comes back whole; the reply to a message the card
    // did not get in full is no echo.
    void channelTwoLimits()
    {
        RequireCards(1);
        QStringList bytes;
        for (int i = 0; i < 255; ++i) bytes << QString::asprintf("%02x", (i * 7) & 0xFF);
        Result r = Korvane(QStringList{"echo", "--json"} + bytes);
        VERIFY_RUN(r.status == 0 && r.json()["reply"].toString() == bytes.join(' ') && r.json()["echoed"].toBool(), r);
        QVERIFY(Control("short 0 02 3"));
        r = Korvane({"echo", "01", "02", "03", "04"});
        VERIFY_RUN(r.status == 1 && r.err.contains("the message did not go: 3 of 5 bytes"), r);
    }

    // A card that refuses its configuration is attached but cannot be opened.
    void refusedConfigurationIsExitFour()
    {
        RequireCards(1);
        QVERIFY(Control("config 0 on"));
        const Result r = Korvane({"info", "--json"});
        QVERIFY(Control("config 0 off"));
        VERIFY_RUN(r.status == 4 && r.err.contains("cannot be opened") && r.json()["exit_status"].toInt() == 4, r);
        VERIFY_RUN(Korvane({"info"}).status == 0, r);
    }

    // A path the tool cannot write is refused before the card is touched.
    void unwritablePathIsRefused_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command : {"read", "plot", "stream"}) QTest::newRow(command) << command;
    }
    void unwritablePathIsRefused()
    {
        RequireCards(1);
        QFETCH(QString, command);
        for (const QString& path : {QString("/nonexistent-folder/out"), m_folder.path()}) {
            const long long start = StreamPosition();
            const Result r = Korvane({command, "-o", path});
            VERIFY_RUN(r.status == 2 && r.err.contains(path.toUtf8()), r);
            QCOMPARE(StreamPosition(), start);
        }
    }

    // Bad arguments: status 2 and a message naming the argument, before the card is touched.
    void badArgumentsAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("no subcommand") << QStringList{} << "subcommand";
        QTest::newRow("unknown subcommand") << QStringList{"erase"} << "erase";
        QTest::newRow("unknown option") << QStringList{"info", "--fast"} << "--fast";
        QTest::newRow("negative card") << QStringList{"info", "--card", "-1"} << "--card";
        QTest::newRow("card past the table") << QStringList{"info", "--card", "10"} << "--card";
        QTest::newRow("card garbage") << QStringList{"selftest", "--card", "one"} << "--card";
        QTest::newRow("zero blocks") << QStringList{"read", "--blocks", "0"} << "--blocks";
        QTest::newRow("huge blocks") << QStringList{"read", "--blocks", "99999999999999999999"} << "--blocks";
        QTest::newRow("negative block size") << QStringList{"read", "--block-size", "-512"} << "--block-size";
        QTest::newRow("channel one") << QStringList{"read", "--channel", "1"} << "--channel";
        QTest::newRow("channel two, long block") << QStringList{"read", "--channel", "2", "--block-size", "256"} << "--block-size";
        QTest::newRow("format") << QStringList{"read", "--format", "xml"} << "--format";
        QTest::newRow("plot without file") << QStringList{"plot"} << "--output";
        QTest::newRow("zero reads") << QStringList{"speed", "--reads", "0"} << "--reads";
        QTest::newRow("reads garbage") << QStringList{"speed", "--reads", "1e3x"} << "--reads";
        QTest::newRow("huge block size") << QStringList{"speed", "--block-size", "4294967296"} << "--block-size";
        QTest::newRow("zero seconds") << QStringList{"stream", "--seconds", "0"} << "--seconds";
        QTest::newRow("negative bytes") << QStringList{"stream", "--bytes", "-1"} << "--bytes";
        QTest::newRow("seconds and bytes") << QStringList{"stream", "--seconds", "1", "--bytes", "10"} << "--bytes";
        QTest::newRow("json to standard output") << QStringList{"stream", "--json", "--bytes", "10"} << "--json";
    }
    void badArgumentsAreUsageErrors()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const long long start = StreamPosition();
        const Result r = Korvane(args);
        VERIFY_RUN(r.status == 2 && r.err.contains(named.toUtf8()), r);
        QCOMPARE(StreamPosition(), start);
    }

    void helpAndVersion()
    {
        RequireCards(1);
        for (const char* command : {"scan", "info", "read", "plot", "speed", "stream", "selftest"}) {
            const Result r = Korvane({command, "--help"});
            VERIFY_RUN(r.status == 0 && r.out.contains("--json") && r.out.contains("4  a card is attached but cannot be opened"), r);
        }
        const Result r = Korvane({"--version"});
        VERIFY_RUN(r.status == 0 && r.out.startsWith("korvane ") && r.out.contains("library version 17"), r);
    }

    // With no card every command that needs one says so with status 3, and writes no file.
    void noCardIsExitThree()
    {
        if (CardsOnTheBus() != 0) QSKIP("needs a bus with --cards 0");
        const QList<QStringList> commands{{"scan"},          {"info"},           {"read", "-o", "out"},
                                          {"plot", "-o", "out"}, {"speed"},      {"stream", "--bytes", "10", "-o", "out"},
                                          {"selftest"}};
        for (const QStringList& args : commands) {
            Result r = Korvane(args, m_folder.path());
            VERIFY_RUN(r.status == 3, r);
            r = Korvane(args + QStringList{"--json"}, m_folder.path());
            VERIFY_RUN(r.status == 3 && r.json()["exit_status"].toInt() == 3, r);
            if (args[0] != "scan") VERIFY_RUN(r.json()["error"].toString() == "no Korvane card found", r);
            QCOMPARE(Leftovers(m_folder.path()), QStringList());
        }
        QVERIFY(Korvane({"selftest"}).out.contains("FAIL find       0 cards"));
    }

    // The tool carries the card library's core: it runs with no libKorvane anywhere near it, and a
    // stand-in library beside it (the test program's, with five entries) is not used.
    void toolNeedsNoCardLibrary()
    {
        if (CardsOnTheBus() != 0) QSKIP("needs a bus with --cards 0");
        const QString tool = m_folder.filePath("korvane");
        QVERIFY(QFile::copy(KORVANE_CLI, tool));
        QVERIFY(QFile::copy(KORVANE_MISSING_ENTRY_LIBRARY, m_folder.filePath("libKorvane.so.1")));
        QProcess process;
        process.start(tool, {"scan"});
        QVERIFY(process.waitForFinished(60000));
        const QString out = process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 3 && out == "0 Korvane cards found\n",
                 qPrintable(QString("exit %1: %2").arg(process.exitCode()).arg(out)));
    }

    // Two cards by place: --card BUS.ADDRESS opens that card and no other, across an unplug (the
    // card is then gone, status 3 naming it) and a replug (a new address, found by scan).
    void cardsByPlaceAcrossReplug()
    {
        RequireCards(2);
        const QJsonArray cards = Korvane({"scan", "--json"}).json()["list"].toArray();
        QCOMPARE(cards.size(), 2);
        const QString first = cards[0].toObject()["bus_address"].toString();
        const QString second = cards[1].toObject()["bus_address"].toString();
        QVERIFY(first != second);
        // Which host slot each place is: the one whose stream a read there advances.
        auto slotOf = [&](const QString& place) {
            const long long before[2] = {StreamPosition(0), StreamPosition(1)};
            const Result r = Korvane({"read", "--card", place, "-o", "out"}, m_folder.path());
            if (r.status != 0) return -1;
            const bool moved[2] = {StreamPosition(0) == before[0] + 512, StreamPosition(1) == before[1] + 512};
            return moved[0] == moved[1] ? -1 : (moved[0] ? 0 : 1);
        };
        const int slot = slotOf(second);
        QVERIFY(slot >= 0 && slotOf(first) == 1 - slot);

        QVERIFY(Control("unplug " + std::to_string(slot)));
        Result r = Korvane({"info", "--card", second, "--json"});
        VERIFY_RUN(r.status == 3 && r.json()["error"].toString() == "no card " + second + ": found 1 card", r);
        r = Korvane({"scan", "--json"});
        VERIFY_RUN(r.json()["cards"].toInt() == 1 && r.json()["list"].toArray()[0].toObject()["bus_address"] == first, r);
        VERIFY_RUN(slotOf(first) == 1 - slot, r);

        const std::string replugged = usbfs_host::control_request("replug " + std::to_string(slot));
        QVERIFY2(replugged.rfind("ok ", 0) == 0, replugged.c_str());
        const QString place = QString::asprintf("001.%03d", std::stoi(replugged.substr(3)));
        r = Korvane({"scan", "--json"});
        QStringList places;
        for (const QJsonValue card : r.json()["list"].toArray()) places << card["bus_address"].toString();
        places.sort();
        QStringList expected{first, place};
        expected.sort();
        VERIFY_RUN(places == expected && place != second, r);
        QCOMPARE(slotOf(place), slot);
        r = Korvane({"info", "--card", second});
        VERIFY_RUN(r.status == 3 && r.err.contains(("no card " + second).toUtf8()), r);
    }

    // --card naming no card: the first index past the last card, a place nobody has, on either bus.
    void cardThatIsNotThere_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("error");
        QTest::newRow("one past the last") << "last+1" << "no card %1: found %2 card";
        QTest::newRow("two past the last") << "last+2" << "no card %1: found %2 card";
        QTest::newRow("a free place") << "001.120" << "no card %1: found %2 card";
    }
    void cardThatIsNotThere()
    {
        const int cards = CardsOnTheBus();
        if (cards < 1) QSKIP("needs a bus with cards");
        QFETCH(QString, card);
        QFETCH(QString, error);
        if (card.startsWith("last+")) card = QString::number(cards - 1 + card.mid(5).toInt());
        const QString expected = error.arg(card).arg(cards) + (cards == 1 ? "" : "s");
        for (const char* command : {"info", "read", "selftest"}) {
            const Result r = Korvane({command, "--card", card, "--json"}, m_folder.path());
            VERIFY_RUN(r.status == 3 && r.json()["exit_status"].toInt() == 3 && r.json()["error"].toString() == expected, r);
            QCOMPARE(Leftovers(m_folder.path()), QStringList());
        }
    }

private:
    void RequireCards(int cards)
    {
        if (CardsOnTheBus() != cards) QSKIP("needs a bus of that many cards with --pattern counter");
    }

    QTemporaryDir m_folder;
};

QTEST_MAIN(CliOnUsbfsTest)
#include "cli_on_usbfs_test.moc"
