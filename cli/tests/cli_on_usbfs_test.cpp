// SPDX-License-Identifier: MIT
// The korvane tool on the real stack: each case runs the built program as a child process inside
// korvane_usbfs_host, whose simulated card streams the counter pattern (byte n of the stream is
// n & 0xFF) and counts what it sent, so a file can be checked against exactly what the card sent.
// CTest runs this binary once per bus, naming the cases that fit it:
//   --cards 1 --pattern counter   the cases of the one-card bus
//   --cards 2 --pattern counter   the cases of the two-card bus (cards by place across a replug)
//   --cards 0                     noCardIsExitThree
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KorvaneTestDlg.h"
#include "KorvaneTestResources.h"
#include "platform/qt/testing/Testing.h"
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

extern "C" char** environ;

// A run with byte-exact arguments (a file name need not be UTF-8) and standard output on `out`
// (a descriptor of the caller's: /dev/full, a pipe whose reader is gone...), or captured when -1.
struct Spawned {
    int wait_status = -1;
    QByteArray out, err;
    bool exited(int status) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status; }
    bool killed_by(int number) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == number; }
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QString describe() const
    {
        return QString("wait status 0x%1\nstdout: %2\nstderr: %3").arg(wait_status, 0, 16).arg(QString(out.left(800))).arg(QString(err));
    }
};

Spawned Spawn(const std::vector<std::string>& args, const QString& folder, int out = -1)
{
    const std::string out_file = (folder + "/.spawn-out").toStdString(), err_file = (folder + "/.spawn-err").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.toLocal8Bit().constData());
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(KORVANE_CLI)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Spawned result;
    pid_t pid = 0;
    if (posix_spawn(&pid, KORVANE_CLI, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &result.wait_status, 0);
    posix_spawn_file_actions_destroy(&actions);
    QFile outFile(QString::fromStdString(out_file)), errFile(QString::fromStdString(err_file));
    if (out < 0 && outFile.open(QIODevice::ReadOnly)) result.out = outFile.readAll();
    if (errFile.open(QIODevice::ReadOnly)) result.err = errFile.readAll();
    outFile.remove();
    errFile.remove();
    return result;
}

// A Unix socket that takes one connection and keeps what it receives, for the tool to write into.
class SocketReader {
public:
    ~SocketReader() { wait(); }
    bool listen(const QString& path)
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0)
            return false;
        thread_ = std::thread([this] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            char chunk[4096];
            for (ssize_t got; peer >= 0 && (got = ::read(peer, chunk, sizeof chunk)) > 0;) received_.append(chunk, got);
            if (peer >= 0) ::close(peer);
        });
        return true;
    }
    // What came, once the writer has closed (or, when none connected, nothing).
    QByteArray wait()
    {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
            thread_.join();
        }
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return received_;
    }

private:
    int listener_ = -1;
    std::thread thread_;
    QByteArray received_;
};

#define VERIFY_SPAWN(condition, result) QVERIFY2(condition, qPrintable((result).describe()))

#define VERIFY_RUN(condition, result) QVERIFY2(condition, qPrintable(Describe(result)))

// The dialog's window as the modal run builds it, without a modal loop.
std::unique_ptr<KorvaneTestDlg> ShowDialog()
{
    auto dlg = std::make_unique<KorvaneTestDlg>();
    if (!dlg->Create(nullptr)) return nullptr;
    NativeWidget(dlg.get())->show();
    if (!QTest::qWaitForWindowExposed(NativeWidget(dlg.get()))) return nullptr;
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
        // The '#' lines say where the samples came from; the column line and the samples follow.
        QList<QByteArray> lines = ReadFile(path).split('\n');
        lines.removeIf([](const QByteArray& line) { return line.startsWith('#'); });
        QCOMPARE(lines.size(), 1 + 600 + 1);  // columns, samples, the empty piece after the last newline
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

        // A short block: the samples that came, then a line that says so; the next block goes on.
        QVERIFY(Control("short 0 83 100"));
        start = StreamPosition();
        r = Korvane({"read", "--format", "csv", "--blocks", "2", "-o", path});
        VERIFY_RUN(r.status == 1 && r.err.contains("1 short read, 0 failed reads"), r);
        const QByteArray shortFile = ReadFile(path);
        const QList<QByteArray> shortLines = shortFile.mid(shortFile.indexOf("block,sample,value")).split('\n');
        QCOMPARE(shortLines.size(), 1 + 100 + 1 + 512 + 1);
        QCOMPARE(shortLines[100], "0,99," + QByteArray::number(static_cast<uint8_t>(start + 99)));
        QCOMPARE(shortLines[101], QByteArray("# block 0 short: 100 of 512 bytes"));
        QCOMPARE(shortLines[102], "1,0," + QByteArray::number(static_cast<uint8_t>(start + 100)));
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
        // Decoded by libpng itself, and compressed: the same pixels stored raw take about 395 kB.
        QVERIFY2(QFileInfo(path).size() < 20000, qPrintable(QString::number(QFileInfo(path).size())));
        png_image decoded{};
        decoded.version = PNG_IMAGE_VERSION;
        QVERIFY2(png_image_begin_read_from_file(&decoded, path.toLocal8Bit().constData()), decoded.message);
        decoded.format = PNG_FORMAT_BGRA;  // QImage::Format_ARGB32 in memory
        QImage plot(static_cast<int>(decoded.width), static_cast<int>(decoded.height), QImage::Format_ARGB32);
        QVERIFY2(png_image_finish_read(&decoded, nullptr, plot.bits(), static_cast<png_int_32>(plot.bytesPerLine()), nullptr),
                 decoded.message);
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

    // SIGINT, SIGTERM and SIGHUP end a recording the same way: the block under way finishes (or, when
    // its transfer fails, is dropped), the file under the name asked holds every whole block the card
    // sent, the totals count them, no temporary file stays and the status is 128 + the signal.
    void signalsEndARecording_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("totals");  // how the printed totals begin; empty: none printed
        const QStringList stream{"stream", "--block-size", "4096", "-o", "stream.bin"};
        const QStringList read{"read", "--blocks", "100000000", "--block-size", "4096", "-o", "stream.bin"};
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const QByteArray name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
            QTest::newRow("stream, " + name) << stream << signal << QByteArray("streamed %bytes bytes in %blocks blocks");
            QTest::newRow("read, " + name) << read << signal << QByteArray("read %blocks blocks of 4096 bytes");
        }
        QTest::newRow("stream to standard output, SIGTERM") << QStringList{"stream", "--block-size", "4096"} << SIGTERM
                                                            << QByteArray();
    }
    void signalsEndARecording()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(QByteArray, totals);
        const QString path = m_folder.filePath("stream.bin");
        const long long start = StreamPosition();
        QProcess process;
        QVERIFY(StartRecording(process, args, start + 200 * 4096));
        QVERIFY(!QFile::exists(path));  // nothing under the asked name while it runs
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(30000));
        const QByteArray out = process.readAllStandardOutput(), err = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 128 + signal, qPrintable(QString("exit %1: %2").arg(process.exitCode()).arg(QString(err))));
        const QByteArray data = args.contains("-o") ? ReadFile(path) : out;
        QCOMPARE(data.size() % 4096, 0);
        QCOMPARE(static_cast<long long>(data.size()), StreamPosition() - start);
        QCOMPARE(FirstMismatch(data, start), -1);
        if (!totals.isEmpty()) {
            // The totals count what the file holds.
            const QByteArray expected = QByteArray(totals)
                                            .replace("%bytes", QByteArray::number(data.size()))
                                            .replace("%blocks", QByteArray::number(data.size() / 4096));
            QVERIFY2(out.startsWith(expected) && out.contains("interrupted"), out.constData());
        }
        QCOMPARE(Leftovers(m_folder.path(), args.contains("-o") ? QStringList{"stream.bin"} : QStringList{}), QStringList());
    }

    // A signal while the one transfer of plot is lost: no block, so no picture and no temporary file.
    void plotStoppedBeforeItsBlockLeavesNothing()
    {
        RequireCards(1);
        QVERIFY(Control("timeout 0 83"));
        QProcess process;
        QVERIFY(StartRecording(process, {"plot", "-o", "block.png"}, -1));
        QTest::qWait(300);  // inside the transfer, which the card will not answer for a second
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 128 + SIGTERM, process.readAllStandardError().constData());
        QCOMPARE(Leftovers(m_folder.path()), QStringList());
    }

    // A full disk: the file keeps what was written before the disk filled, under the name asked, and
    // the message gives the system's reason.
    void fullDiskKeepsWhatWasWritten_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("stream") << QStringList{"stream", "--bytes", "4000000", "--block-size", "4096"};
        QTest::newRow("read") << QStringList{"read", "--blocks", "1000", "--block-size", "4096"};
        QTest::newRow("read, csv") << QStringList{"read", "--blocks", "1000", "--format", "csv"};
    }
    void fullDiskKeepsWhatWasWritten()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        const QString disk = m_folder.filePath("small");
        QVERIFY(QDir().mkpath(disk));
        if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP(qPrintable(QString("cannot mount a small tmpfs here: ") + std::strerror(errno)));
        struct Unmount {
            QString at;
            ~Unmount() { ::umount2(at.toLocal8Bit().constData(), MNT_DETACH); }
        } unmount{disk};
        const QString path = disk + "/out";
        const long long start = StreamPosition();
        const Result r = Korvane(args + QStringList{"-o", path});
        VERIFY_RUN(r.status == 1 && r.err.contains(("cannot write " + path + ": No space left on device").toUtf8()), r);
        const QByteArray data = ReadFile(path);
        QVERIFY2(data.size() > 512 * 1024 && data.size() <= 1024 * 1024, qPrintable(QString::number(data.size())));
        QVERIFY(StreamPosition() - start >= (args[0] == "read" && args.contains("csv") ? 512 : data.size()));
        if (!args.contains("csv")) QCOMPARE(FirstMismatch(data, start), -1);
        else QVERIFY(data.contains("\nblock,sample,value\n0,0," + QByteArray::number(static_cast<uint8_t>(start)) + "\n"));
        QCOMPARE(Leftovers(disk, {"out"}), QStringList());
    }

    // In a sticky folder a rename cannot replace another user's file: found out before the card is
    // touched, not after the recording.
    void stickyFolderTargetOfAnotherUserIsRefused()
    {
        RequireCards(1);
        if (::geteuid() != 0) QSKIP("needs root to run the tool as another user");
        const QString folder = QDir::tempPath() + "/korvane-sticky-" + QString::number(::getpid());
        QVERIFY(QDir().mkpath(folder));
        struct Remove {
            QString at;
            ~Remove() { QDir(at).removeRecursively(); }
        } remove{folder};
        QVERIFY(::chmod(folder.toLocal8Bit().constData(), 01777) == 0);
        const QString theirs = folder + "/theirs.bin";
        {
            QFile file(theirs);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
        }
        QVERIFY(::chmod(theirs.toLocal8Bit().constData(), 0666) == 0);  // writable, yet not replaceable
        const long long start = StreamPosition();
        for (const char* command : {"read", "stream", "plot"}) {
            QProcess process;
            process.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            });
            process.start(KORVANE_CLI, {command, "-o", theirs});
            QVERIFY(process.waitForFinished(30000));
            const QByteArray err = process.readAllStandardError();
            QVERIFY2(process.exitCode() == 2 && err.contains(theirs.toUtf8()) && err.contains("another user"), err.constData());
        }
        QCOMPARE(StreamPosition(), start);
        QCOMPARE(ReadFile(theirs), QByteArray("keep"));
        QCOMPARE(Leftovers(folder, {"theirs.bin"}), QStringList());
    }

    // What -o names is written the way it is: a device, FIFO or socket directly, a symlink through to its
    // target, a read-only file only with --force; "-" is standard output and "" is refused.
    void outputTargets_data()
    {
        QTest::addColumn<QString>("name");      // what -o gets; @ is the test's folder
        QTest::addColumn<QString>("setup");     // what is made at @/target.bin first
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("data");      // where the samples land: stdout, target, reader, name, none
        QTest::addColumn<QStringList>("keep");  // the folder's files afterwards
        const QStringList none, target{"target.bin"};
        QTest::newRow("device node") << "/dev/zero" << "" << none << 0 << "" << "none" << none;
        QTest::newRow("full device") << "/dev/full" << "" << none << 1 << "cannot write /dev/full: No space left on device"
                                     << "none" << none;
        QTest::newRow("fifo") << "@/target.bin" << "fifo" << none << 0 << "" << "reader" << target;
        QTest::newRow("socket") << "@/target.bin" << "socket" << none << 0 << "" << "reader" << target;
        QTest::newRow("symlink") << "@/link" << "file, link" << none << 0 << "" << "target" << QStringList{"link", "target.bin"};
        QTest::newRow("dangling symlink") << "@/link" << "link" << none << 0 << "" << "target" << QStringList{"link", "target.bin"};
        QTest::newRow("read-only") << "@/target.bin" << "read-only" << none << 2 << "@/target.bin is read-only" << "none"
                                   << target;
        QTest::newRow("read-only, forced") << "@/target.bin" << "read-only" << QStringList{"--force"} << 0 << "" << "target"
                                           << target;
        QTest::newRow("dash") << "-" << "" << none << 0 << "" << "stdout" << none;
        QTest::newRow("empty") << "" << "" << none << 2 << "empty file name" << "none" << none;
        QTest::newRow("own standard output") << "/dev/stdout" << "" << none << 0 << "" << "stdout" << none;
        QTest::newRow("longest name") << "@/" + QString(255, 'n') << "" << none << 0 << "" << "name" << QStringList{QString(255, 'n')};
    }
    void outputTargets()
    {
        RequireCards(1);
        QFETCH(QString, name);
        QFETCH(QString, setup);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, data);
        QFETCH(QStringList, keep);
        const QString folder = m_folder.path();
        const QString target = folder + "/target.bin";
        name.replace("@", folder);
        message.replace("@", folder);
        const QByteArray targetPath = target.toLocal8Bit();
        QProcess fifoReader;
        SocketReader socketReader;
        if (setup == "fifo") {
            QVERIFY(::mkfifo(targetPath.constData(), 0600) == 0);
            fifoReader.start("cat", {target});
            QVERIFY(fifoReader.waitForStarted());
        }
        if (setup == "socket") QVERIFY(socketReader.listen(target));
        if (setup.startsWith("file")) QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        if (setup.endsWith("link")) QVERIFY(QFile::link("target.bin", folder + "/link"));
        if (setup == "read-only") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
            file.close();
            QVERIFY(::chmod(targetPath.constData(), 0444) == 0);
        }
        struct stat before;
        const bool existed = ::lstat(name.toLocal8Bit().constData(), &before) == 0;

        const long long start = StreamPosition();
        const Result r = Korvane(QStringList{"read", "--blocks", "5", "-o", name} + extra, folder);
        VERIFY_RUN(r.status == status && r.err.contains(message.toUtf8()), r);
        // Refused before the card; ended by the first failed write; otherwise the card's 2560 bytes,
        // all where they belong.
        const long long moved = StreamPosition() - start;
        if (status == 1) QVERIFY2(moved >= 512 && moved <= 2560, qPrintable(QString::number(moved)));
        else QCOMPARE(moved, status == 2 ? 0 : 2560);
        if (setup == "read-only") QCOMPARE(ReadFile(target).size(), status == 2 ? 3 : 2560);
        QByteArray written;
        if (data == "stdout") written = r.out;
        if (data == "target") written = ReadFile(target);
        if (data == "name") written = ReadFile(name);
        if (data == "reader") written = setup == "fifo" ? (fifoReader.waitForFinished(10000), fifoReader.readAllStandardOutput())
                                                        : socketReader.wait();
        if (data != "none") {
            QCOMPARE(written.size(), 2560);
            QCOMPARE(FirstMismatch(written, start), -1);
        }
        // What was there stays what it was: a device, FIFO, socket or link, a read-only file's mode.
        struct stat after;
        if (existed) {
            QVERIFY(::lstat(name.toLocal8Bit().constData(), &after) == 0);
            QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
        }
        QCOMPARE(Leftovers(folder, keep), QStringList());
    }

    // Every write to standard output is checked: a full device is status 1 with the system's reason, a
    // reader that went away ends the tool quietly, as SIGPIPE's default would.
    void standardOutputErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read") << QStringList{"read", "--blocks", "100"};
        QTest::newRow("read, csv") << QStringList{"read", "--blocks", "100", "--format", "csv"};
        QTest::newRow("read --json") << QStringList{"read", "--blocks", "100", "--json"};
        QTest::newRow("stream") << QStringList{"stream", "--bytes", "2000000"};
        QTest::newRow("info --json") << QStringList{"info", "--json"};
        QTest::newRow("scan") << QStringList{"scan"};
        QTest::newRow("speed") << QStringList{"speed", "--reads", "10"};
        QTest::newRow("selftest") << QStringList{"selftest"};
        QTest::newRow("plot -o -") << QStringList{"plot", "-o", "-"};
    }
    void standardOutputErrors()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        std::vector<std::string> argv;
        for (const QString& arg : args) argv.push_back(arg.toStdString());

        const int full = ::open("/dev/full", O_WRONLY);
        QVERIFY(full >= 0);
        Spawned r = Spawn(argv, m_folder.path(), full);
        ::close(full);
        VERIFY_SPAWN(r.exited(1) && r.err.contains("cannot write standard output: No space left on device"), r);

        int pipe_ends[2];
        QVERIFY(::pipe(pipe_ends) == 0);
        ::close(pipe_ends[0]);  // nobody will read
        r = Spawn(argv, m_folder.path(), pipe_ends[1]);
        ::close(pipe_ends[1]);
        VERIFY_SPAWN(r.killed_by(SIGPIPE) && r.err.isEmpty(), r);
        QCOMPARE(Leftovers(m_folder.path()), QStringList());
    }

    // Numbers are decimal whatever their leading zeros; durations take units.
    void decimalNumbersAndUnits()
    {
        RequireCards(1);
        for (const auto& [blocks, bytes] : {std::pair{"010", 40}, {"08", 32}, {"1", 4}}) {
            const Result r = Korvane({"read", "--blocks", blocks, "--block-size", "4"});
            VERIFY_RUN(r.status == 0 && r.out.size() == bytes, r);
        }
        const Result r = Korvane({"stream", "--seconds", "300ms", "--json", "-o", m_folder.filePath("s.bin")});
        VERIFY_RUN(r.status == 0 && r.json()["seconds"].toDouble() >= 0.3 && r.json()["seconds"].toDouble() < 3, r);
    }

    // Every command's JSON parses back, with the same fields on success, on failure and on an argument
    // error (null where not known), numbers as numbers.
    void jsonForEveryCommand_data()
    {
        QTest::addColumn<QStringList>("success");
        QTest::addColumn<QStringList>("failure");
        QTest::newRow("scan") << QStringList{"scan"} << QStringList{"scan", "--bogus"};
        QTest::newRow("info") << QStringList{"info"} << QStringList{"info", "--card", "9"};
        QTest::newRow("read") << QStringList{"read", "--block-size", "8"} << QStringList{"read", "--card", "9"};
        QTest::newRow("read into a file") << QStringList{"read", "-o", "r.bin"} << QStringList{"read", "-o", "/nonexistent/r"};
        QTest::newRow("plot") << QStringList{"plot", "-o", "p.png"} << QStringList{"plot", "-o", "p.png", "--card", "9"};
        QTest::newRow("speed") << QStringList{"speed", "--reads", "5"} << QStringList{"speed", "--card", "9"};
        QTest::newRow("stream") << QStringList{"stream", "--bytes", "1000", "-o", "s.bin"}
                                << QStringList{"stream", "--bytes", "1000", "-o", "s.bin", "--card", "9"};
        QTest::newRow("selftest") << QStringList{"selftest"} << QStringList{"selftest", "--card", "9"};
        QTest::newRow("write") << QStringList{"write", "a5"} << QStringList{"write", "a5", "--card", "9"};
        QTest::newRow("echo") << QStringList{"echo", "a5"} << QStringList{"echo", "a5", "--card", "9"};
    }
    void jsonForEveryCommand()
    {
        RequireCards(1);
        QFETCH(QStringList, success);
        QFETCH(QStringList, failure);
        const QString command = success[0];
        QStringList keys;
        for (const QStringList& args : {success, failure, QStringList{command, "--no-such-option"}}) {
            const Result r = Korvane(args + QStringList{"--json"}, m_folder.path());
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(r.out, &error).object();
            VERIFY_RUN(error.error == QJsonParseError::NoError && r.out.endsWith("}\n"), r);
            VERIFY_RUN(object["command"].toString() == command && object["exit_status"].toInt(-1) == r.status, r);
            VERIFY_RUN(r.status == 0 ? object["error"].isNull() : object["error"].isString(), r);
            if (keys.isEmpty()) keys = object.keys();
            QCOMPARE(object.keys(), keys);
            for (auto field = object.begin(); field != object.end(); ++field) {
                // A card's name is text even when it is an index ("0") or a place ("001.004").
                if (field.key() == "card" || field.key() == "bus_address") continue;
                bool number = false;
                field.value().toString().toDouble(&number);
                QVERIFY2(!number, qPrintable(field.key() + " is a number in a string"));
            }
        }
    }

    // A file name that is not UTF-8 comes out as valid JSON, with its bytes in file_bytes.
    void jsonFileNameThatIsNotUtf8()
    {
        RequireCards(1);
        const Spawned r = Spawn({"read", "-o", "\xff\xfe.bin", "--json"}, m_folder.path());
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(r.out, &error).object();
        VERIFY_SPAWN(r.exited(0) && error.error == QJsonParseError::NoError, r);
        QCOMPARE(object["file"].toString(), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd.bin"));
        QCOMPARE(object["file_bytes"].toString(), QString("fffe2e62696e"));
        QVERIFY(QFileInfo::exists(m_folder.filePath(QString::fromLocal8Bit("\xff\xfe.bin"))) ||
                ::access((m_folder.path().toStdString() + "/\xff\xfe.bin").c_str(), F_OK) == 0);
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
            QVERIFY2(step["value"].isDouble(), qPrintable(step["step"].toString() + ": no number"));
            names << step["step"].toString();
        }
        QCOMPARE(names, (QStringList{"find", "open", "version", "mode", "channel2", "channel3", "speed"}));
    }

    // A transfer that moved fewer bytes than asked (short, or none after a stall), failed (the
    // card did not answer within the timeout) or, for channel two's echo, differs from the message
    // in one byte fails the command with status 1; whatever the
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
        QTest::newRow("selftest, channel two echo corrupted") << "corrupt 0 82" << QStringList{"selftest"} << -1 << 0 << 0 << "channel2";
        QTest::newRow("selftest, channel two message corrupted") << "corrupt 0 02" << QStringList{"selftest"} << -1 << 0 << 0 << "channel2";
        QTest::newRow("selftest, version request stalled") << "stall 0 0" << QStringList{"selftest"} << -1 << 0 << 0 << "version";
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
        // The file stays under the name asked, with every byte that arrived (none, for a first read that failed).
        QVERIFY(QFileInfo::exists(m_folder.filePath("out")));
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
        QVERIFY(StartRecording(process, {"stream", "--seconds", "3", "--block-size", "4096", "--json", "-o", path}, start));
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

    // An unplug while a read is in flight: the recording ends with status 3 naming the card, and
    // the file under the name asked holds the card's stream up to there, no block twice, and no
    // temporary file stays.
    void unplugInFlight_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("stream") << QStringList{"stream", "--block-size", "4096", "--json", "-o", "rec.bin"};
        QTest::newRow("read") << QStringList{"read", "--blocks", "100000000", "--block-size", "4096", "--json", "-o", "rec.bin"};
    }
    void unplugInFlight()
    {
        RequireCards(1);
        QFETCH(QStringList, args);
        const long long start = StreamPosition();
        QProcess process;
        QVERIFY(StartRecording(process, args, start + 100 * 4096));
        const bool unplugged = Control("unplug 0");
        const bool finished = process.waitForFinished(60000);
        QVERIFY(usbfs_host::control_request("replug 0").rfind("ok ", 0) == 0);  // "ok DEVNUM"
        QVERIFY(unplugged && finished);
        const QByteArray out = process.readAllStandardOutput();
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        const QByteArray data = ReadFile(m_folder.filePath("rec.bin"));
        QVERIFY2(process.exitCode() == 3 && json["failed_reads"].toInt() == 1 &&
                     json["error"].toString().startsWith("card 0 (" + json["bus_address"].toString() + ") is gone") &&
                     json["bytes"].toInteger() == data.size() && data.size() > 100 * 4096,
                 out.constData());
        QCOMPARE(FirstMismatch(data, start), -1);
        QCOMPARE(Leftovers(m_folder.path(), {"rec.bin"}), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(Korvane({"info"}).status == 0, 10000);  // the card is back for the next case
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
    // did not get in full is no echo, nor is a reply with its last byte changed on the way there
    // (the card echoes what it got) or back.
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
        for (const char* fault : {"corrupt 0 02", "corrupt 0 82"}) {
            QVERIFY(Control(fault));
            r = Korvane({"echo", "--json", "01", "02", "03", "04"});
            const QJsonObject echo = r.json();
            VERIFY_RUN(r.status == 1 && !echo["echoed"].toBool(true) && echo["reply"].toString() == "01 02 03 fb" &&
                           echo["error"].toString() == "the reply differs from the message: 04 01 02 03 fb for 04 01 02 03 04",
                       r);
        }
    }

    // A control request the card does not answer in full (its first one, the firmware version's)
    // fails info with status 1 and says there was no reply; no version is printed.
    void infoWithoutAReply_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        const QString request = "no reply to the firmware version request: ";
        QTest::newRow("stalled") << "stall 0 0" << request + "error -32 (Broken pipe)";
        QTest::newRow("timed out") << "timeout 0 0" << request + "error -110 (Connection timed out)";
        QTest::newRow("short") << "short 0 0 1" << request + "1 of 3 bytes";
        QTest::newRow("empty") << "short 0 0 0" << request + "0 of 3 bytes";
    }
    void infoWithoutAReply()
    {
        RequireCards(1);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        for (const bool json : {false, true}) {
            QVERIFY(Control(fault.toStdString()));
            const Result r = Korvane(json ? QStringList{"info", "--json"} : QStringList{"info"});
            VERIFY_RUN(r.status == 1 && r.err.contains(reason.toUtf8()), r);
            if (!json) {
                VERIFY_RUN(!r.out.contains("firmware version") && !r.out.contains("mode"), r);
                continue;
            }
            const QJsonObject info = r.json();
            VERIFY_RUN(info["exit_status"].toInt() == 1 && info["error"].toString() == reason &&
                           info["firmware_version"].isNull() && info["mode"].isNull(),
                       r);
        }
        const Result r = Korvane({"info"});  // the fault was one transfer's
        VERIFY_RUN(r.status == 0 && r.out.contains("firmware version: 0x0105"), r);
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
        QTest::newRow("unknown option before the command") << QStringList{"--frob"} << "--frob";
        QTest::newRow("hex count") << QStringList{"read", "--blocks", "0x10"} << "--blocks";
        QTest::newRow("octal-looking card") << QStringList{"info", "--card", "010"} << "--card";
        QTest::newRow("seconds nan") << QStringList{"stream", "--seconds", "nan"} << "--seconds";
        QTest::newRow("seconds inf") << QStringList{"stream", "--seconds", "inf"} << "--seconds";
        QTest::newRow("seconds, unknown unit") << QStringList{"stream", "--seconds", "5d"} << "--seconds";
        QTest::newRow("empty file name") << QStringList{"read", "-o", ""} << "--output";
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
    // Starts the tool in the test's folder and waits until the card has streamed up to `position`
    // (no wait when -1); false when it does not start or the card does not get there.
    bool StartRecording(QProcess& process, const QStringList& args, long long position)
    {
        process.setProgram(KORVANE_CLI);
        process.setArguments(args);
        process.setWorkingDirectory(m_folder.path());
        process.start();
        if (!process.waitForStarted()) return false;
        QDeadlineTimer deadline(30000);
        while (position >= 0 && StreamPosition() <= position && !deadline.hasExpired()) QTest::qWait(10);
        return position < 0 || StreamPosition() > position;
    }

    void RequireCards(int cards)
    {
        if (CardsOnTheBus() != cards) QSKIP("needs a bus of that many cards with --pattern counter");
    }

    QTemporaryDir m_folder;
};

QTEST_MAIN(CliOnUsbfsTest)
#include "cli_on_usbfs_test.moc"
