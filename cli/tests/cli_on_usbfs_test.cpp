// SPDX-License-Identifier: MIT
// The korvane tool on the real stack: each case runs the built program as a child process inside
// korvane_usbfs_host, whose simulated card streams the counter pattern (byte n of the stream is
// n & 0xFF) and counts what it sent, so a file can be checked against exactly what the card sent.
// CTest runs this binary once per bus, naming the cases that fit it:
//   --cards 1 --pattern counter   the cases of the one-card bus
//   --cards 0                     noCardIsExitThree
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "platform/Testing.h"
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

// Bytes card slot 0 has streamed on endpoint 0x83; -1 when the host does not answer.
long long StreamPosition()
{
    const std::string reply = usbfs_host::control_request("position 0");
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
        RequireOneCard();
        Result r = Korvane({"scan"});
        VERIFY_RUN(r.status == 0 && r.out == "1 Korvane card found\n", r);
        r = Korvane({"scan", "--json"});
        VERIFY_RUN(r.status == 0 && r.json()["cards"].toInt() == 1, r);

        r = Korvane({"info"});
        VERIFY_RUN(r.status == 0 && r.out.contains("firmware version: 0x0105 (261)") && r.out.contains("mode: 0x07 (7)"), r);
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
        RequireOneCard();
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
        RequireOneCard();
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
        RequireOneCard();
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
        RequireOneCard();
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
        RequireOneCard();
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
        RequireOneCard();
        const QString path = m_folder.filePath("stream.bin");
        const long long start = StreamPosition();
        QProcess process;
        process.setProgram(KORVANE_CLI);
        process.setArguments({"stream", "--block-size", "4096", "-o", path});
        process.start();
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(StreamPosition() > start + 200 * 4096, 30000);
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
        RequireOneCard();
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

    // A transfer the card does not answer fails the command with status 1 (after the library's
    // timeout) and leaves no file behind. A stall would not do: libusb 0.1 clears the halt and
    // reports a transfer of no bytes, which the library counts as success.
    void stalledTransferIsExitOne_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("failedStep");
        QTest::newRow("read") << "timeout 0 83" << QStringList{"read", "--blocks", "3", "-o", "out"} << "";
        QTest::newRow("read channel two") << "timeout 0 82" << QStringList{"read", "--channel", "2", "-o", "out"} << "";
        QTest::newRow("plot") << "timeout 0 83" << QStringList{"plot", "-o", "out"} << "";
        QTest::newRow("speed") << "timeout 0 83" << QStringList{"speed", "--reads", "10"} << "";
        QTest::newRow("stream") << "timeout 0 83" << QStringList{"stream", "--bytes", "8192", "-o", "out"} << "";
        QTest::newRow("selftest, channel two") << "timeout 0 82" << QStringList{"selftest"} << "channel2";
        QTest::newRow("selftest, channel three") << "timeout 0 83" << QStringList{"selftest"} << "channel3";
    }
    void stalledTransferIsExitOne()
    {
        RequireOneCard();
        QFETCH(QString, fault);
        QFETCH(QStringList, args);
        QFETCH(QString, failedStep);
        QVERIFY(Control(fault.toStdString()));
        const Result r = Korvane(args, m_folder.path());
        VERIFY_RUN(r.status == 1, r);
        if (!failedStep.isEmpty()) VERIFY_RUN(r.out.contains(("FAIL " + failedStep).toUtf8()), r);
        if (args[0] == "stream") {
            // The stream goes on past a failed read; the file holds the reads that succeeded.
            QCOMPARE(ReadFile(m_folder.filePath("out")).size(), 8192);
        } else {
            QCOMPARE(Leftovers(m_folder.path()), QStringList());
        }
    }

    // A card that refuses its configuration is attached but cannot be opened.
    void refusedConfigurationIsExitFour()
    {
        RequireOneCard();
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
        RequireOneCard();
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
        RequireOneCard();
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const long long start = StreamPosition();
        const Result r = Korvane(args);
        VERIFY_RUN(r.status == 2 && r.err.contains(named.toUtf8()), r);
        QCOMPARE(StreamPosition(), start);
    }

    void helpAndVersion()
    {
        RequireOneCard();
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

    // A library without some of the entries (the test program's stand-in has five of them): the tool
    // names the first one missing and stops with status 1. The tool is copied beside the stand-in,
    // since it looks in its own folder first.
    void missingEntryIsNamed()
    {
        if (CardsOnTheBus() != 0) QSKIP("needs a bus with --cards 0");
        const QString tool = m_folder.filePath("korvane");
        QVERIFY(QFile::copy(KORVANE_CLI, tool));
        QVERIFY(QFile::copy(KORVANE_MISSING_ENTRY_LIBRARY, m_folder.filePath("libKorvane.so.1")));
        QProcess process;
        process.start(tool, {"scan"});
        QVERIFY(process.waitForFinished(60000));
        const QString err = process.readAllStandardError();
        QVERIFY2(process.exitCode() == 1 && err.contains("libKorvane.so.1 has no entry _mivra_dll_version@0"),
                 qPrintable(QString("exit %1: %2").arg(process.exitCode()).arg(err)));
    }

private:
    void RequireOneCard()
    {
        if (CardsOnTheBus() != 1) QSKIP("needs a bus with --cards 1 --pattern counter");
    }

    QTemporaryDir m_folder;
};

QTEST_MAIN(CliOnUsbfsTest)
#include "cli_on_usbfs_test.moc"
