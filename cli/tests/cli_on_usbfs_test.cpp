// SPDX-License-Identifier: MIT
// The korvane tool on the real stack: each case runs the built program as a child process inside
// korvane_usbfs_host, whose simulated card streams the counter pattern (byte n of the stream is
// n & 0xFF) and counts what it sent, so a file can be checked against exactly what the card sent.
// CTest runs this binary once per bus, naming the tests that fit it (a table's rows are named
// <bus>/<table>.<test>/<row>):
//   --cards 1 --pattern counter   OneCard.*, OneCard/*; on a bus of their own Files.*, Files/*
//   --cards 2 --pattern counter   TwoCards.*, TwoCards/* (cards by place across a replug)
//   --cards 0                     NoCard.*
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus_test.h"
#include "test_support/test_support.h"

// Qt's strings as GoogleTest prints them in a failure.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
static void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }

namespace {

using korvane::usbfs_host::testing::control;
using korvane::usbfs_host::testing::stream_position;

struct Result {
    int status = -1;  // exit code; -1 when the program crashed or hung
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "exit " << r.status << "\nstdout: " << r.out.left(800).toStdString()
              << "\nstderr: " << r.err.toStdString();
}

Result run_korvane(const QStringList& args, const QString& folder = QString())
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

// `data` is the card's stream from byte `start` with no gap, no duplicate and nothing lost, `size`
// bytes of it (any number when -1).
::testing::AssertionResult is_the_cards_stream(const QByteArray& data, long long start, long long size = -1)
{
    if (size >= 0 && data.size() != size)
        return ::testing::AssertionFailure() << data.size() << " bytes where the card sent " << size;
    for (qint64 i = 0; i < data.size(); ++i) {
        const auto sent = static_cast<uint8_t>(start + i);
        if (static_cast<uint8_t>(data[i]) != sent)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(static_cast<uint8_t>(data[i])) << ", the card sent " << int(sent);
    }
    return ::testing::AssertionSuccess();
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No file in the folder but `keep`: a temporary file left behind shows here.
::testing::AssertionResult no_file_but(const QString& folder, const QStringList& keep = {})
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : keep) names.removeAll(name);
    if (names.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left in " << folder.toStdString() << ": "
                                         << names.join(", ").toStdString();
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
};
std::ostream& operator<<(std::ostream& os, const Spawned& r)
{
    return os << "wait status 0x" << std::hex << r.wait_status << std::dec
              << "\nstdout: " << r.out.left(800).toStdString() << "\nstderr: " << r.err.toStdString();
}

Spawned spawn(const std::vector<std::string>& args, const QString& folder, int out = -1)
{
    const std::string out_file = (folder + "/.spawn-out").toStdString(),
                      err_file = (folder + "/.spawn-err").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.toLocal8Bit().constData());
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(KORVANE_CLI)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Spawned result;
    pid_t pid = 0;
    if (posix_spawn(&pid, KORVANE_CLI, &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &result.wait_status, 0);
    posix_spawn_file_actions_destroy(&actions);
    QFile out_reader(QString::fromStdString(out_file)), err_reader(QString::fromStdString(err_file));
    if (out < 0 && out_reader.open(QIODevice::ReadOnly)) result.out = out_reader.readAll();
    if (err_reader.open(QIODevice::ReadOnly)) result.err = err_reader.readAll();
    out_reader.remove();
    err_reader.remove();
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
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0)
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

// A test on a bus of kCards cards, in a fresh folder of its own.
template <int kCards>
class CliTest : public korvane::usbfs_host::testing::BusTest<kCards> {
protected:
    void set_up_on_the_bus() override { ASSERT_TRUE(folder_.isValid()); }

    // Starts the tool in the test's folder and waits until the card has streamed up to `position`
    // (no wait when -1); false when it does not start or the card does not get there.
    bool start_recording(QProcess& process, const QStringList& args, long long position)
    {
        process.setProgram(KORVANE_CLI);
        process.setArguments(args);
        process.setWorkingDirectory(folder_.path());
        process.start();
        if (!process.waitForStarted()) return false;
        return position < 0 || korvane::test_support::pump_until([&] { return stream_position() > position; }, 30000);
    }

    QTemporaryDir folder_;
};
using OneCard = CliTest<1>;
using Files = CliTest<1>;  // the file rules, signals, standard output, numbers and JSON, on a bus of their own
using TwoCards = CliTest<2>;
using TwelveCards = CliTest<12>;  // beside two other devices
using NoCard = CliTest<0>;

// The rows of a table (each with a `name`) as the cases of one test.
template <class Row, int kCards = 1>
class CliTable : public CliTest<kCards>, public ::testing::WithParamInterface<Row> {};

// A row as a failure names it: by its name.
template <class Row>
requires requires(const Row& row) { std::string(row.name); }
void PrintTo(const Row& row, std::ostream* os) { *os << '"' << row.name << '"'; }

// A row's name as a test's name: its words run together, each capitalised ("5 x 512 into a file"
// -> "5X512IntoAFile").
template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    bool word_starts = true;
    for (const char c : std::string(info.param.name)) {
        const bool letter_or_digit = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (letter_or_digit) name += word_starts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_starts = !letter_or_digit;
    }
    return name;
}

// ---------------------------------------------------------------- one card

TEST_F(OneCard, ScanAndInfo)
{
    Result r = run_korvane({"scan", "--json"});
    ASSERT_TRUE(r.status == 0 && r.json()["cards"].toInt() == 1 && r.json()["list"].toArray().size() == 1) << r;
    const QJsonObject card = r.json()["list"].toArray()[0].toObject();
    const QString place = card["bus_address"].toString();
    ASSERT_TRUE(card["index"].toInt() == 0 && card["bus"].toInt() == 1 && card["address"].toInt() >= 2 &&
                place == QString::asprintf("%03d.%03d", card["bus"].toInt(), card["address"].toInt()) &&
                card["firmware_version"].toInt() == 0x0105 && card.contains("serial"))
        << r;
    // The text names the same card; a serial shows where the card has one.
    const QString serial = card["serial"].isNull() ? "" : ", serial " + card["serial"].toString();
    r = run_korvane({"scan"});
    ASSERT_TRUE(r.status == 0 && r.out == "1 Korvane card found\ncard 0: " + place + serial + ", firmware 0x0105\n")
        << r;

    r = run_korvane({"info"});
    ASSERT_TRUE(r.status == 0 && r.out.startsWith("card 0 (" + place.toUtf8() + ")\n") &&
                r.out.contains("firmware version: 0x0105 (261)") && r.out.contains("mode: 0x07 (7)"))
        << r;
    r = run_korvane({"info", "--card", place});
    ASSERT_TRUE(r.status == 0 && r.out.startsWith("card " + place.toUtf8() + "\n")) << r;
    const QJsonObject info = run_korvane({"info", "--json"}).json();
    EXPECT_EQ(info["firmware_version"].toInt(), 0x0105);
    EXPECT_EQ(info["firmware_version_hex"].toString(), QString("0x0105"));
    EXPECT_EQ(info["mode"].toInt(), 7);
    EXPECT_EQ(info["exit_status"].toInt(), 0);
}

// Whatever the block size, format and destination, the samples are the card's stream with no gap,
// no duplicate and nothing lost between blocks.
struct ReadRow {
    const char* name;
    QStringList args;
    int bytes;
    bool to_file;
};
const ReadRow kReadRows[] = {
    {"one block, standard output", {}, 512, false},
    {"5 x 512 into a file", {"--blocks", "5"}, 2560, true},
    {"3 x 1000 into a file", {"--blocks", "3", "--block-size", "1000"}, 3000, true},
    {"4 x 16384, standard output", {"--blocks", "4", "--block-size", "16384"}, 65536, false},
};
using Read = CliTable<ReadRow>;
TEST_P(Read, IsTheCardsSequence)
{
    const ReadRow& row = GetParam();
    QStringList args = row.args;
    const QString path = folder_.filePath("samples.bin");
    if (row.to_file) args << "-o" << path;
    const long long start = stream_position();
    const Result r = run_korvane(QStringList{"read"} + args);
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(stream_position(), start + row.bytes);
    EXPECT_TRUE(is_the_cards_stream(row.to_file ? read_file(path) : r.out, start, row.bytes));
    EXPECT_TRUE(no_file_but(folder_.path(), {"samples.bin"}));
}
INSTANTIATE_TEST_SUITE_P(OneCard, Read, ::testing::ValuesIn(kReadRows), row_name<ReadRow>);

TEST_F(OneCard, ReadCsvAndJson)
{
    const QString path = folder_.filePath("samples.csv");
    long long start = stream_position();
    Result r = run_korvane({"read", "--format", "csv", "--blocks", "2", "--block-size", "300", "-o", path, "--json"});
    ASSERT_TRUE(r.status == 0 && r.json()["bytes"].toInt() == 600 && r.json()["file"].toString() == path) << r;
    // The '#' lines say where the samples came from; the column line and the samples follow.
    QList<QByteArray> lines = read_file(path).split('\n');
    lines.removeIf([](const QByteArray& line) { return line.startsWith('#'); });
    ASSERT_EQ(lines.size(), 1 + 600 + 1);  // columns, samples, the empty piece after the last newline
    ASSERT_EQ(lines[0], QByteArray("block,sample,value"));
    for (int n = 0; n < 600; ++n) {
        const QByteArray expected = QByteArray::number(n / 300) + "," + QByteArray::number(n % 300) + "," +
                                    QByteArray::number(static_cast<uint8_t>(start + n));
        ASSERT_EQ(lines[1 + n], expected) << "sample " << n;
    }

    start = stream_position();
    r = run_korvane({"read", "--json", "--blocks", "2", "--block-size", "4"});
    ASSERT_EQ(r.status, 0) << r;
    const QJsonArray samples = r.json()["samples"].toArray();
    ASSERT_EQ(samples.size(), 2);
    for (int n = 0; n < 8; ++n)
        ASSERT_EQ(samples[n / 4].toArray()[n % 4].toInt(), int(static_cast<uint8_t>(start + n))) << "sample " << n;

    // A short block: the samples that came, then a line that says so; the next block goes on.
    ASSERT_TRUE(control("short 0 83 100"));
    start = stream_position();
    r = run_korvane({"read", "--format", "csv", "--blocks", "2", "-o", path});
    ASSERT_TRUE(r.status == 1 && r.err.contains("1 short read, 0 failed reads")) << r;
    const QByteArray short_file = read_file(path);
    const QList<QByteArray> short_lines = short_file.mid(short_file.indexOf("block,sample,value")).split('\n');
    ASSERT_EQ(short_lines.size(), 1 + 100 + 1 + 512 + 1);
    EXPECT_EQ(short_lines[100], "0,99," + QByteArray::number(static_cast<uint8_t>(start + 99)));
    EXPECT_EQ(short_lines[101], QByteArray("# block 0 short: 100 of 512 bytes"));
    EXPECT_EQ(short_lines[102], "1,0," + QByteArray::number(static_cast<uint8_t>(start + 100)));
}

// The picture is the dialog's view showing the same block, pixel for pixel.
TEST_F(OneCard, PlotPixelsEqualTheView)
{
    const QString path = folder_.filePath("block.png");
    const long long start = stream_position();
    const Result r = run_korvane({"plot", "-o", path, "--json"});
    ASSERT_TRUE(r.status == 0 && r.json()["width"].toInt() == 512 && r.json()["height"].toInt() == 257) << r;
    ASSERT_EQ(stream_position(), start + 512);
    // Decoded by libpng itself, and compressed: the same pixels stored raw take about 395 kB.
    ASSERT_LT(QFileInfo(path).size(), 20000);
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&decoded, path.toLocal8Bit().constData())) << decoded.message;
    decoded.format = PNG_FORMAT_BGRA;  // QImage::Format_ARGB32 in memory
    QImage plot(static_cast<int>(decoded.width), static_cast<int>(decoded.height), QImage::Format_ARGB32);
    ASSERT_TRUE(
        png_image_finish_read(&decoded, nullptr, plot.bits(), static_cast<png_int_32>(plot.bytesPerLine()), nullptr))
        << decoded.message;
    ASSERT_EQ(plot.size(), QSize(512, 257));

    uint8_t block[512];
    for (int i = 0; i < 512; ++i) block[i] = static_cast<uint8_t>(start + i);
    auto dlg = korvane::test_support::show_dialog();
    ASSERT_TRUE(dlg);
    dlg->m_view.SetData(512, block);
    int width = 0, height = 0;
    const std::vector<uint32_t> view = korvane::test_driver::ClientPixels(&dlg->m_view, &width, &height);
    ASSERT_TRUE(width >= 512 && height >= 257) << width << " x " << height;
    int differing = 0;
    std::string first;
    for (int y = 0; y < 257; ++y)
        for (int x = 0; x < 512; ++x)
            if ((plot.pixel(x, y) & 0xFFFFFF) != view[static_cast<size_t>(y) * width + x] && differing++ == 0)
                first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    EXPECT_EQ(differing, 0) << "pixels differ, " << first;
}

TEST_F(OneCard, SpeedCountsItsReads)
{
    const long long start = stream_position();
    Result r = run_korvane({"speed", "--reads", "50", "--block-size", "1024", "--json"});
    const QJsonObject speed = r.json();
    ASSERT_TRUE(r.status == 0 && speed["reads"].toInt() == 50 && speed["failed_reads"].toInt() == 0 &&
                speed["bytes"].toInt() == 51200 && speed["mb_per_s"].toDouble() > 0 && speed["seconds"].toDouble() > 0)
        << r;
    ASSERT_EQ(stream_position(), start + 51200);
    r = run_korvane({"speed", "--reads", "20"});
    EXPECT_TRUE(r.status == 0 && r.out.contains("failed reads: 0 of 20") && r.out.contains("KB/s")) << r;
}

// A byte count that is no multiple of the block size ends on a shorter last read.
TEST_F(OneCard, StreamIsTheCardsSequence)
{
    const QString path = folder_.filePath("stream.bin");
    long long start = stream_position();
    Result r = run_korvane({"stream", "--bytes", "100000", "--block-size", "4096", "-o", path, "--json"});
    ASSERT_TRUE(r.status == 0 && r.json()["bytes"].toInt() == 100000 && r.json()["blocks"].toInt() == 25 &&
                !r.json()["interrupted"].toBool())
        << r;
    ASSERT_EQ(stream_position(), start + 100000);
    ASSERT_TRUE(is_the_cards_stream(read_file(path), start, 100000));

    start = stream_position();
    r = run_korvane({"stream", "--seconds", "0.3"});
    ASSERT_TRUE(r.status == 0 && r.out.size() > 0 && r.err.contains("streamed")) << r;
    ASSERT_EQ(stream_position(), start + r.out.size());
    ASSERT_TRUE(is_the_cards_stream(r.out, start));
    EXPECT_TRUE(no_file_but(folder_.path(), {"stream.bin"}));
}

TEST_F(OneCard, SelftestPasses)
{
    Result r = run_korvane({"selftest"});
    ASSERT_TRUE(r.status == 0 && r.out.count("PASS ") == 7 && !r.out.contains("FAIL")) << r;
    r = run_korvane({"selftest", "--json"});
    const QJsonObject test = r.json();
    ASSERT_TRUE(r.status == 0 && test["passed"].toBool()) << r;
    QStringList names;
    for (const QJsonValue step : test["steps"].toArray()) {
        EXPECT_TRUE(step["passed"].toBool()) << step["step"].toString().toStdString();
        EXPECT_TRUE(step["value"].isDouble()) << step["step"].toString().toStdString() << ": no number";
        names << step["step"].toString();
    }
    EXPECT_EQ(names, (QStringList{"find", "open", "version", "mode", "channel2", "channel3", "speed"}));
}

// A transfer that moved fewer bytes than asked (short, or none after a stall), failed (the
// card did not answer within the timeout) or, for channel two's echo, differs from the message
// in one byte fails the command with status 1; whatever the
// command writes holds exactly the bytes the card sent, and the short and failed reads are
// counted apart. libusb 0.1 clears a stall and reports a transfer of no bytes.
struct FaultRow {
    const char* name;
    const char* fault;
    QStringList args;
    int card_bytes;  // what the card sends in the run: the file's or the count's bytes
    int short_reads;
    int failed_reads;
    QString failed_step;  // selftest
};
const QStringList kReadToFile{"read", "--json", "-o", "out", "--blocks"};
const QStringList kStreamToFile{"stream", "--json", "-o", "out", "--bytes"};
const FaultRow kFaultRows[] = {
    {"read, timeout", "timeout 0 83", kReadToFile + QStringList{"3"}, 0, 0, 1, ""},
    {"read, empty", "short 0 83 0", kReadToFile + QStringList{"2"}, 512, 1, 0, ""},
    {"read, stall", "stall 0 83", kReadToFile + QStringList{"2"}, 512, 1, 0, ""},
    {"read, short", "short 0 83 100", kReadToFile + QStringList{"2"}, 612, 1, 0, ""},
    {"read channel two, timeout", "timeout 0 82", {"read", "--json", "-o", "out", "--channel", "2"}, 0, 0, 1, ""},
    {"stream, timeout", "timeout 0 83", kStreamToFile + QStringList{"8192"}, 8192, 0, 1, ""},
    {"stream, stall", "stall 0 83", kStreamToFile + QStringList{"8192"}, 8192, 1, 0, ""},
    {"stream, short", "short 0 83 100", kStreamToFile + QStringList{"10000", "--block-size", "1000"}, 10000, 1, 0, ""},
    // Ten reads in a row that move nothing end an endless stream; nine do not.
    {"stream, ten empty reads in a row", "short 0 83 0 10", {"stream", "--json", "-o", "out"}, 0, 10, 0, ""},
    {"stream, nine empty reads in a row", "short 0 83 0 9", kStreamToFile + QStringList{"8192"}, 8192, 9, 0, ""},
    {"speed, timeout", "timeout 0 83", {"speed", "--json", "--reads", "10"}, 9 * 512, 0, 1, ""},
    {"speed, stall", "stall 0 83", {"speed", "--json", "--reads", "10"}, 9 * 512, 1, 0, ""},
    {"plot, timeout", "timeout 0 83", {"plot", "-o", "out"}, 0, 0, 0, ""},
    {"plot, short", "short 0 83 100", {"plot", "-o", "out"}, 100, 0, 0, ""},
    {"selftest, channel two timeout", "timeout 0 82", {"selftest"}, -1, 0, 0, "channel2"},
    {"selftest, channel two short", "short 0 82 3", {"selftest"}, -1, 0, 0, "channel2"},
    {"selftest, channel two echo corrupted", "corrupt 0 82", {"selftest"}, -1, 0, 0, "channel2"},
    {"selftest, channel two message corrupted", "corrupt 0 02", {"selftest"}, -1, 0, 0, "channel2"},
    {"selftest, version request stalled", "stall 0 0", {"selftest"}, -1, 0, 0, "version"},
    {"selftest, channel three timeout", "timeout 0 83", {"selftest"}, -1, 0, 0, "channel3"},
    {"selftest, channel three stall", "stall 0 83", {"selftest"}, -1, 0, 0, "channel3"},
    {"selftest, channel three short", "short 0 83 511", {"selftest"}, -1, 0, 0, "channel3"},
};
using FaultedTransfer = CliTable<FaultRow>;
TEST_P(FaultedTransfer, FailsTheCommandAndKeepsWhatCame)
{
    const FaultRow& row = GetParam();
    ASSERT_TRUE(control(row.fault));
    const long long start = stream_position();
    const Result r = run_korvane(row.args, folder_.path());
    ASSERT_EQ(r.status, 1) << r;
    if (!row.failed_step.isEmpty()) {
        EXPECT_TRUE(r.out.contains(("FAIL " + row.failed_step).toUtf8())) << r;
        return;
    }
    ASSERT_EQ(stream_position(), start + row.card_bytes);
    if (row.args[0] == "plot") {
        EXPECT_TRUE(no_file_but(folder_.path()));  // no picture of a block that did not arrive
        return;
    }
    const QJsonObject json = r.json();
    ASSERT_TRUE(json["bytes"].toInt() == row.card_bytes && json["short_reads"].toInt() == row.short_reads &&
                json["failed_reads"].toInt() == row.failed_reads && json["exit_status"].toInt() == 1)
        << r;
    if (row.args[0] == "speed") return;
    // The file stays under the name asked, with every byte that arrived (none, for a first read that failed).
    ASSERT_TRUE(QFileInfo::exists(folder_.filePath("out")));
    EXPECT_TRUE(is_the_cards_stream(read_file(folder_.filePath("out")), start, row.card_bytes));
    EXPECT_TRUE(no_file_but(folder_.path(), {"out"}));
}
INSTANTIATE_TEST_SUITE_P(OneCard, FaultedTransfer, ::testing::ValuesIn(kFaultRows), row_name<FaultRow>);

// A stream goes on past failures that are not in a row: twelve stalls spread over a stream
// neither end it nor lose a byte. Ten reads in a row that move nothing would.
TEST_F(OneCard, StreamOutlastsScatteredFailures)
{
    const QString path = folder_.filePath("stream.bin");
    const long long start = stream_position();
    QProcess process;
    ASSERT_TRUE(
        start_recording(process, {"stream", "--seconds", "3", "--block-size", "4096", "--json", "-o", path}, start));
    constexpr int kStalls = 12;
    for (int i = 0; i < kStalls && process.state() == QProcess::Running; ++i) {
        // The stall hits the next read; once two more reads have moved bytes it was taken.
        const long long armed = stream_position();
        ASSERT_TRUE(control("stall 0 83"));
        ASSERT_TRUE(korvane::test_support::pump_until(
            [&] { return stream_position() > armed + 2 * 4096 || process.state() != QProcess::Running; }, 10000));
    }
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
    const QByteArray out = process.readAllStandardOutput();
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    ASSERT_TRUE(process.exitCode() == 1 && json["short_reads"].toInt() == kStalls &&
                json["failed_reads"].toInt() == 0 && json["error"].toString() == "12 short reads, 0 failed reads")
        << out.toStdString();
    EXPECT_TRUE(is_the_cards_stream(read_file(path), start, stream_position() - start));
}

// An unplug while a read is in flight: the recording ends with status 3 naming the card, and
// the file under the name asked holds the card's stream up to there, no block twice, and no
// temporary file stays.
struct RecordingRow {
    const char* name;
    QStringList args;
};
const RecordingRow kUnplugRows[] = {
    {"stream", {"stream", "--block-size", "4096", "--json", "-o", "rec.bin"}},
    {"read", {"read", "--blocks", "100000000", "--block-size", "4096", "--json", "-o", "rec.bin"}},
};
using UnplugInFlight = CliTable<RecordingRow>;
TEST_P(UnplugInFlight, EndsTheRecordingNamingTheCard)
{
    const long long start = stream_position();
    QProcess process;
    ASSERT_TRUE(start_recording(process, GetParam().args, start + 100 * 4096));
    const bool unplugged = control("unplug 0");
    const bool finished = process.waitForFinished(60000);
    ASSERT_EQ(korvane::usbfs_host::control_request("replug 0").rfind("ok ", 0), 0u);  // "ok DEVNUM"
    ASSERT_TRUE(unplugged && finished);
    const QByteArray out = process.readAllStandardOutput();
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    const QByteArray data = read_file(folder_.filePath("rec.bin"));
    EXPECT_TRUE(process.exitCode() == 3 && json["failed_reads"].toInt() == 1 &&
                json["error"].toString().startsWith("card 0 (" + json["bus_address"].toString() + ") is gone") &&
                json["bytes"].toInteger() == data.size() && data.size() > 100 * 4096)
        << out.toStdString();
    EXPECT_TRUE(is_the_cards_stream(data, start));
    EXPECT_TRUE(no_file_but(folder_.path(), {"rec.bin"}));
    // The card is back for the next case.
    EXPECT_TRUE(korvane::test_support::pump_until([] { return run_korvane({"info"}).status == 0; }, 10000));
}
INSTANTIATE_TEST_SUITE_P(OneCard, UnplugInFlight, ::testing::ValuesIn(kUnplugRows), row_name<RecordingRow>);

// Channel two from the shell: a message sent, its echo read back, by one command or two.
struct ChannelTwoRow {
    const char* name;
    QList<QStringList> commands;  // run in turn; the last one's output counts
    int status;
    QByteArray out;
    const char* fault = nullptr;  // armed before the commands
};
const ChannelTwoRow kChannelTwoRows[] = {
    {"echo", {{"echo", "01", "02ff", "0x7e"}}, 0, "01 02 ff 7e\n"},
    {"echo, empty message", {{"echo", ""}}, 0, "\n"},
    {"write, then read", {{"write", "aa:bb:cc"}, {"read", "--channel", "2"}}, 0, "\x03\xaa\xbb\xcc"},
    {"read --send, twice", {{"read", "--channel", "2", "--send", "0a", "0b", "--blocks", "2"}}, 0,
        "\x02\x0a\x0b\x02\x0a\x0b"},
    {"read without a message", {{"read", "--channel", "2"}}, 1, ""},
    // A reply is whole with the message its length byte announces and that byte: one byte short is short.
    {"read --send, reply one byte short", {{"read", "--channel", "2", "--send", "01", "02", "03", "04"}}, 1,
        "\x04\x01\x02\x03", "short 0 82 4"},
    {"echo of a file", {{"echo", "--file", "message.bin"}}, 0, "00 01 02 03 04 05 06 07 08 09\n"},
    {"write, too long", {{"write", QString("ab").repeated(256)}}, 2, ""},
    {"write, not hex", {{"write", "0g"}}, 2, ""},
    {"write, odd digits", {{"write", "abc"}}, 2, ""},
    {"write, nothing", {{"write"}}, 2, ""},
    // --file takes a regular file of at most a message's 255 bytes, and reads no more than one byte past it.
    {"write, a folder as the file", {{"write", "--file", "."}}, 2, ""},
    {"echo, a device as the file", {{"echo", "--file", "/dev/zero"}}, 2, ""},
    {"write, a FIFO as the file", {{"write", "--file", "fifo"}}, 2, ""},
    {"write, a file longer than a message", {{"write", "--file", "long.bin"}}, 2, ""},
    {"write, no such file", {{"write", "--file", "absent.bin"}}, 2, ""},
};
using ChannelTwo = CliTable<ChannelTwoRow>;
TEST_P(ChannelTwo, RoundTrip)
{
    const ChannelTwoRow& row = GetParam();
    QFile message(folder_.filePath("message.bin"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly) && message.write(QByteArray("\0\1\2\3\4\5\6\7\x08\x09", 10)) == 10);
    message.close();
    QFile longer(folder_.filePath("long.bin"));
    ASSERT_TRUE(longer.open(QIODevice::WriteOnly) && longer.write(QByteArray(256, 'x')) == 256);
    longer.close();
    ASSERT_EQ(::mkfifo(folder_.filePath("fifo").toLocal8Bit().constData(), 0600), 0);  // no writer ever comes
    if (row.fault) {
        ASSERT_TRUE(control(row.fault));
    }
    Result r;
    for (const QStringList& args : row.commands) r = run_korvane(args, folder_.path());
    EXPECT_TRUE(r.status == row.status && r.out == row.out) << r;
    // A refusal is one line that names the option.
    if (row.status == 2) {
        EXPECT_TRUE(r.err.count('\n') == 1 && r.err.endsWith('\n')) << r;
    }
}
INSTANTIATE_TEST_SUITE_P(OneCard, ChannelTwo, ::testing::ValuesIn(kChannelTwoRows), row_name<ChannelTwoRow>);

// The longest message, 255 bytes, goes and comes back whole; the reply to a message the card
// did not get in full is no echo, nor is a reply with its last byte changed on the way there
// (the card echoes what it got) or back.
TEST_F(OneCard, ChannelTwoLimits)
{
    QStringList bytes;
    for (int i = 0; i < 255; ++i) bytes << QString::asprintf("%02x", (i * 7) & 0xFF);
    Result r = run_korvane(QStringList{"echo", "--json"} + bytes);
    ASSERT_TRUE(r.status == 0 && r.json()["reply"].toString() == bytes.join(' ') && r.json()["echoed"].toBool()) << r;
    ASSERT_TRUE(control("short 0 02 3"));
    r = run_korvane({"echo", "01", "02", "03", "04"});
    ASSERT_TRUE(r.status == 1 && r.err.contains("the message did not go: 3 of 5 bytes")) << r;
    for (const char* fault : {"corrupt 0 02", "corrupt 0 82"}) {
        ASSERT_TRUE(control(fault));
        r = run_korvane({"echo", "--json", "01", "02", "03", "04"});
        const QJsonObject echo = r.json();
        EXPECT_TRUE(r.status == 1 && !echo["echoed"].toBool(true) && echo["reply"].toString() == "01 02 03 fb" &&
                    echo["error"].toString() == "the reply differs from the message: 04 01 02 03 fb for 04 01 02 03 04")
            << fault << "\n"
            << r;
    }
}

// A control request the card does not answer in full (its first one, the firmware version's)
// fails info with status 1 and says there was no reply; no version is printed.
struct NoReplyRow {
    const char* name;
    const char* fault;
    QString reason;
};
const QString kNoVersionReply = "no reply to the firmware version request: ";
const NoReplyRow kNoReplyRows[] = {
    {"stalled", "stall 0 0", kNoVersionReply + "error -32 (Broken pipe)"},
    {"timed out", "timeout 0 0", kNoVersionReply + "error -110 (Connection timed out)"},
    {"short", "short 0 0 1", kNoVersionReply + "1 of 3 bytes"},
    {"empty", "short 0 0 0", kNoVersionReply + "0 of 3 bytes"},
};
using InfoWithoutAReply = CliTable<NoReplyRow>;
TEST_P(InfoWithoutAReply, FailsSayingSo)
{
    const NoReplyRow& row = GetParam();
    for (const bool json : {false, true}) {
        ASSERT_TRUE(control(row.fault));
        const Result r = run_korvane(json ? QStringList{"info", "--json"} : QStringList{"info"});
        ASSERT_TRUE(r.status == 1 && r.err.contains(row.reason.toUtf8())) << r;
        if (!json) {
            EXPECT_TRUE(!r.out.contains("firmware version") && !r.out.contains("mode")) << r;
            continue;
        }
        const QJsonObject info = r.json();
        EXPECT_TRUE(info["exit_status"].toInt() == 1 && info["error"].toString() == row.reason &&
                    info["firmware_version"].isNull() && info["mode"].isNull())
            << r;
    }
    const Result r = run_korvane({"info"});  // the fault was one transfer's
    EXPECT_TRUE(r.status == 0 && r.out.contains("firmware version: 0x0105")) << r;
}
INSTANTIATE_TEST_SUITE_P(OneCard, InfoWithoutAReply, ::testing::ValuesIn(kNoReplyRows), row_name<NoReplyRow>);

// A card that refuses its configuration is attached but cannot be opened.
TEST_F(OneCard, RefusedConfigurationIsExitFour)
{
    ASSERT_TRUE(control("config 0 on"));
    const Result r = run_korvane({"info", "--json"});
    ASSERT_TRUE(control("config 0 off"));
    EXPECT_TRUE(r.status == 4 && r.err.contains("cannot be opened") && r.json()["exit_status"].toInt() == 4) << r;
    const Result after = run_korvane({"info"});
    EXPECT_EQ(after.status, 0) << after;
}

// A path the tool cannot write is refused before the card is touched.
struct CommandRow {
    const char* name;  // the command
};
const CommandRow kWritingCommands[] = {{"read"}, {"plot"}, {"stream"}};
using UnwritablePath = CliTable<CommandRow>;
TEST_P(UnwritablePath, IsRefusedBeforeTheCard)
{
    // A missing folder, a folder, a name longer than the folder holds (found at the end otherwise).
    for (const QString& path :
        {QString("/nonexistent-folder/out"), folder_.path(), folder_.filePath(QString(256, 'n'))}) {
        const long long start = stream_position();
        const Result r = run_korvane({GetParam().name, "-o", path});
        EXPECT_TRUE(r.status == 2 && r.err.contains(path.toUtf8())) << r;
        EXPECT_EQ(stream_position(), start) << path.toStdString();
    }
}
INSTANTIATE_TEST_SUITE_P(OneCard, UnwritablePath, ::testing::ValuesIn(kWritingCommands), row_name<CommandRow>);

// Bad arguments: status 2 and a message naming the argument, before the card is touched.
struct BadArgumentsRow {
    const char* name;
    QStringList args;
    QString named;
};
const BadArgumentsRow kBadArgumentsRows[] = {
    {"no subcommand", {}, "subcommand"},
    {"unknown subcommand", {"erase"}, "erase"},
    {"unknown option", {"info", "--fast"}, "--fast"},
    {"negative card", {"info", "--card", "-1"}, "--card"},
    {"card with a blank", {"info", "--card", "KV 1"}, "--card"},
    {"card garbage", {"selftest", "--card", "1.x"}, "--card"},
    {"zero blocks", {"read", "--blocks", "0"}, "--blocks"},
    {"huge blocks", {"read", "--blocks", "99999999999999999999"}, "--blocks"},
    {"negative block size", {"read", "--block-size", "-512"}, "--block-size"},
    {"channel one", {"read", "--channel", "1"}, "--channel"},
    {"channel two, long block", {"read", "--channel", "2", "--block-size", "256"}, "--block-size"},
    {"format", {"read", "--format", "xml"}, "--format"},
    {"plot without file", {"plot"}, "--output"},
    {"zero reads", {"speed", "--reads", "0"}, "--reads"},
    {"reads garbage", {"speed", "--reads", "1e3x"}, "--reads"},
    {"huge block size", {"speed", "--block-size", "4294967296"}, "--block-size"},
    {"zero seconds", {"stream", "--seconds", "0"}, "--seconds"},
    {"negative bytes", {"stream", "--bytes", "-1"}, "--bytes"},
    {"seconds and bytes", {"stream", "--seconds", "1", "--bytes", "10"}, "--bytes"},
    {"json to standard output", {"stream", "--json", "--bytes", "10"}, "--json"},
    {"unknown option before the command", {"--frob"}, "--frob"},
    {"hex count", {"read", "--blocks", "0x10"}, "--blocks"},
    {"octal-looking card", {"info", "--card", "010"}, "--card"},
    {"seconds nan", {"stream", "--seconds", "nan"}, "--seconds"},
    {"seconds inf", {"stream", "--seconds", "inf"}, "--seconds"},
    {"seconds, unknown unit", {"stream", "--seconds", "5d"}, "--seconds"},
    {"empty file name", {"read", "-o", ""}, "--output"},
    {"samplerate, hexadecimal float", {"read", "--samplerate", "0x1p3"}, "--samplerate"},
    {"samplerate, blank first", {"read", "--samplerate", " 4k"}, "--samplerate"},
    {"samplerate below 1 Hz", {"stream", "--bytes", "10", "--samplerate", "1e-300"}, "--samplerate"},
    {"samplerate above 1 GHz", {"stream", "--bytes", "10", "--samplerate", "2G"}, "--samplerate"},
    {"samplerate inf", {"read", "--samplerate", "inf"}, "--samplerate"},
};
using BadArguments = CliTable<BadArgumentsRow>;
TEST_P(BadArguments, AreUsageErrors)
{
    const BadArgumentsRow& row = GetParam();
    const long long start = stream_position();
    const Result r = run_korvane(row.args);
    EXPECT_TRUE(r.status == 2 && r.err.contains(row.named.toUtf8())) << r;
    EXPECT_EQ(stream_position(), start);
}
INSTANTIATE_TEST_SUITE_P(OneCard, BadArguments, ::testing::ValuesIn(kBadArgumentsRows), row_name<BadArgumentsRow>);

TEST_F(OneCard, HelpAndVersion)
{
    for (const char* command : {"scan", "info", "read", "plot", "speed", "stream", "selftest"}) {
        const Result r = run_korvane({command, "--help"});
        EXPECT_TRUE(
            r.status == 0 && r.out.contains("--json") && r.out.contains("4  a card is attached but cannot be opened"))
            << command << "\n"
            << r;
    }
    const Result r = run_korvane({"--version"});
    EXPECT_TRUE(r.status == 0 && r.out.startsWith("korvane ") && r.out.contains("library version 17")) << r;
}

// --card naming no card: the first index past the last card, a place nobody has, on either bus.
struct AbsentCardRow {
    const char* name;
    QString card;
};
const AbsentCardRow kAbsentCardRows[] = {
    {"one past the last", "last+1"},
    {"two past the last", "last+2"},
    {"a free place", "001.120"},
};
using CardThatIsNotThere = CliTable<AbsentCardRow, korvane::usbfs_host::testing::kSomeCards>;
TEST_P(CardThatIsNotThere, IsStatusThree)
{
    const int cards = korvane::usbfs_host::testing::cards_on_the_bus();
    QString card = GetParam().card;
    if (card.startsWith("last+")) card = QString::number(cards - 1 + card.mid(5).toInt());
    const QString expected =
        QString(card.contains('.') ? "no card at %1: %2 card" : "no card at index %1: %2 card").arg(card).arg(cards) +
        (cards == 1 ? "" : "s") + " attached (";
    for (const char* command : {"info", "read", "selftest"}) {
        const Result r = run_korvane({command, "--card", card, "--json"}, folder_.path());
        EXPECT_TRUE(
            r.status == 3 && r.json()["exit_status"].toInt() == 3 && r.json()["error"].toString().startsWith(expected))
            << r;
        EXPECT_TRUE(no_file_but(folder_.path()));
    }
}
INSTANTIATE_TEST_SUITE_P(OneCard, CardThatIsNotThere, ::testing::ValuesIn(kAbsentCardRows), row_name<AbsentCardRow>);
INSTANTIATE_TEST_SUITE_P(TwoCards, CardThatIsNotThere, ::testing::ValuesIn(kAbsentCardRows), row_name<AbsentCardRow>);

// ---------------------------------------------------------------- files, signals, standard output

// SIGINT, SIGTERM and SIGHUP end a recording the same way: the block under way finishes (or, when
// its transfer fails, is dropped), the file under the name asked holds every whole block the card
// sent, the totals count them, no temporary file stays and the status is 128 + the signal.
struct SignalRow {
    std::string name;
    QStringList args;
    int signal;
    QByteArray totals;  // how the printed totals begin; empty: none printed
};
std::vector<SignalRow> signal_rows()
{
    const QStringList stream{"stream", "--block-size", "4096", "-o", "stream.bin"};
    const QStringList read{"read", "--blocks", "100000000", "--block-size", "4096", "-o", "stream.bin"};
    std::vector<SignalRow> rows;
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        rows.push_back({std::string("stream, ") + name, stream, signal, "streamed %bytes bytes in %blocks blocks"});
        rows.push_back({std::string("read, ") + name, read, signal, "read %blocks blocks of 4096 bytes"});
    }
    rows.push_back({"stream to standard output, SIGTERM", {"stream", "--block-size", "4096"}, SIGTERM, {}});
    return rows;
}
using Signals = CliTable<SignalRow>;
TEST_P(Signals, EndARecording)
{
    const SignalRow& row = GetParam();
    const QString path = folder_.filePath("stream.bin");
    const long long start = stream_position();
    QProcess process;
    ASSERT_TRUE(start_recording(process, row.args, start + 200 * 4096));
    ASSERT_FALSE(QFile::exists(path));  // nothing under the asked name while it runs
    ::kill(static_cast<pid_t>(process.processId()), row.signal);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray out = process.readAllStandardOutput(), err = process.readAllStandardError();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 128 + row.signal) << err.toStdString();
    const QByteArray data = row.args.contains("-o") ? read_file(path) : out;
    ASSERT_EQ(data.size() % 4096, 0);
    ASSERT_TRUE(is_the_cards_stream(data, start, stream_position() - start));
    if (!row.totals.isEmpty()) {
        // The totals count what the file holds.
        const QByteArray expected = QByteArray(row.totals)
                                        .replace("%bytes", QByteArray::number(data.size()))
                                        .replace("%blocks", QByteArray::number(data.size() / 4096));
        EXPECT_TRUE(out.startsWith(expected) && out.contains("interrupted")) << out.toStdString();
    }
    EXPECT_TRUE(no_file_but(folder_.path(), row.args.contains("-o") ? QStringList{"stream.bin"} : QStringList{}));
}
INSTANTIATE_TEST_SUITE_P(Files, Signals, ::testing::ValuesIn(signal_rows()), row_name<SignalRow>);

// A signal while the one transfer of plot is lost: no block, so no picture and no temporary file.
TEST_F(Files, PlotStoppedBeforeItsBlockLeavesNothing)
{
    ASSERT_TRUE(control("timeout 0 83"));
    QProcess process;
    ASSERT_TRUE(start_recording(process, {"plot", "-o", "block.png"}, -1));
    korvane::test_driver::Pump(300);  // inside the transfer, which the card will not answer for a second
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(no_file_but(folder_.path()));
}

// A small tmpfs, unmounted at the case's end. CTest runs these cases through private_mounts.sh, in a
// mount namespace of their own, so the mount also goes however the test ends (a kill by its timeout).
class SmallDisk {
public:
    ~SmallDisk()
    {
        if (!at_.isEmpty()) ::umount2(at_.toLocal8Bit().constData(), MNT_DETACH);
    }
    // An empty string, or why there is none (not root).
    std::string mount(const QString& at, const char* size = "1m")
    {
        if (!QDir().mkpath(at)) return "cannot make " + at.toStdString();
        if (::mount("tmpfs", at.toLocal8Bit().constData(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            return std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
        at_ = at;
        return {};
    }
    // Fills the disk with .filler but about `free` bytes (whole pages).
    bool fill(long long free)
    {
        const QString filler = at_ + "/.filler";
        const int fd = ::open(filler.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const std::vector<char> chunk(65536, 'f');
        long long size = 0;
        for (ssize_t wrote; (wrote = ::write(fd, chunk.data(), chunk.size())) > 0;) size += wrote;
        const bool cut = ::ftruncate(fd, std::max(0LL, (size - free) & ~4095LL)) == 0;
        ::close(fd);
        return cut;
    }

private:
    QString at_;
};

// A full disk: the file keeps what was written before the disk filled, under the name asked, the
// message gives the system's reason and the JSON what the file holds beside what was read.
const RecordingRow kFullDiskRows[] = {
    {"stream", {"stream", "--bytes", "4000000", "--block-size", "4096"}},
    {"read", {"read", "--blocks", "1000", "--block-size", "4096"}},
    {"read, csv", {"read", "--blocks", "1000", "--format", "csv"}},
};
using FullDisk = CliTable<RecordingRow>;
TEST_P(FullDisk, KeepsWhatWasWritten)
{
    const QStringList& args = GetParam().args;
    const QString disk = folder_.filePath("small");
    SmallDisk small;
    if (const std::string why = small.mount(disk); !why.empty()) GTEST_SKIP() << why;
    const QString path = disk + "/out";
    const long long start = stream_position();
    const Result r = run_korvane(args + QStringList{"-o", path, "--json"});
    ASSERT_TRUE(r.status == 1 && r.err.contains(("cannot write " + path + ": No space left on device").toUtf8())) << r;
    const QByteArray data = read_file(path);
    ASSERT_TRUE(data.size() > 512 * 1024 && data.size() <= 1024 * 1024) << data.size() << " bytes";
    EXPECT_GE(stream_position() - start, args[0] == "read" && args.contains("csv") ? 512 : data.size());
    const QJsonObject json = r.json();
    EXPECT_GE(json["bytes"].toDouble(), json["kept_bytes"].toDouble()) << r;
    if (!args.contains("csv")) {
        EXPECT_TRUE(is_the_cards_stream(data, start));
        EXPECT_EQ(json["kept_bytes"].toDouble(), data.size()) << r;
    } else {
        EXPECT_TRUE(
            data.contains("\nblock,sample,value\n0,0," + QByteArray::number(static_cast<uint8_t>(start)) + "\n"));
        EXPECT_GT(json["kept_bytes"].toDouble(), 0) << r;
    }
    EXPECT_TRUE(no_file_but(disk, {"out"}));
}
INSTANTIATE_TEST_SUITE_P(Files, FullDisk, ::testing::ValuesIn(kFullDiskRows), row_name<RecordingRow>);

// A disk full from the start: no byte of the recording (or of plot's picture) fits, and the file
// under the name asked is left as it was (not replaced by an empty one), whatever the format.
const RecordingRow kFullFromTheStartRows[] = {
    {"raw", {"read", "--blocks", "4", "-o", "old.raw"}},
    {"wav", {"read", "--blocks", "4", "--samplerate", "4M", "-o", "old.wav"}},
    {"csv", {"read", "--blocks", "4", "-o", "old.csv"}},
    {"sr", {"read", "--blocks", "4", "-o", "old.sr"}},
    {"stream, sr", {"stream", "--bytes", "100000", "-o", "old.sr"}},
    {"plot", {"plot", "-o", "old.png"}},
};
using FullFromTheStart = CliTable<RecordingRow>;
TEST_P(FullFromTheStart, LeavesTheOldFile)
{
    const QStringList& args = GetParam().args;
    const QString disk = folder_.filePath("small");
    SmallDisk small;
    if (const std::string why = small.mount(disk); !why.empty()) GTEST_SKIP() << why;
    const QString old = disk + "/" + args.last();
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("an earlier recording") == 20);
    }
    ASSERT_TRUE(small.fill(0));
    const Result r = run_korvane(args, disk);
    ASSERT_TRUE(r.status == 1 && r.err.contains("No space left on device")) << r;
    EXPECT_EQ(read_file(old), QByteArray("an earlier recording"));
    EXPECT_TRUE(no_file_but(disk, {args.last(), ".filler"}));
}
INSTANTIATE_TEST_SUITE_P(Files, FullFromTheStart, ::testing::ValuesIn(kFullFromTheStartRows), row_name<RecordingRow>);

// A session on a nearly full disk keeps as many whole samples as fit, in a file sigrok-cli opens,
// and the JSON says how many.
TEST_F(Files, SessionOnANearlyFullDiskKeepsWhatFits)
{
    const QString disk = folder_.filePath("small");
    SmallDisk small;
    if (const std::string why = small.mount(disk); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(small.fill(64 * 1024));
    const QString path = disk + "/nearly.sr";
    const long long start = stream_position();
    const Result r = run_korvane({"stream", "--bytes", "2000000", "--json", "-o", path});
    ASSERT_TRUE(r.status == 1 && r.err.contains("No space left on device")) << r;
    const double kept = r.json()["kept_bytes"].toDouble();
    EXPECT_GT(kept, 4096) << r;
    EXPECT_LT(kept, r.json()["bytes"].toDouble()) << r;
    QProcess sigrok;
    sigrok.start("sigrok-cli", {"-i", path, "-O", "csv"});
    ASSERT_TRUE(sigrok.waitForFinished(30000));
    ASSERT_EQ(sigrok.exitCode(), 0) << sigrok.readAllStandardError().toStdString();
    QList<QByteArray> lines = sigrok.readAllStandardOutput().split('\n');
    lines.removeIf([](const QByteArray& line) {
        return line.isEmpty() || line.startsWith(';') || !std::isdigit(static_cast<unsigned char>(line[0]));
    });
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(kept));
    EXPECT_EQ(lines.first().toDouble(), static_cast<uint8_t>(start));
    EXPECT_EQ(lines.last().toDouble(), static_cast<uint8_t>(start + static_cast<long long>(kept) - 1));
    EXPECT_TRUE(no_file_but(disk, {"nearly.sr", ".filler"}));
}

// The file reaches the disk before its rename, and the rename before the command ends: fsync of the
// file, the rename, fsync of the folder, in that order; a long recording is flushed as it goes.
TEST_F(Files, FileIsSyncedBeforeTheRenameAndTheFolderAfter)
{
    if (QProcess::execute("strace", {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "needs strace, allowed to trace here, to see the system calls";
    const QString log = folder_.filePath("calls.log");
    QProcess process;
    process.setWorkingDirectory(folder_.path());
    // LeakSanitizer cannot run under ptrace (the sanitized build).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.start("strace", {"-f", "-qq", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-o", log,
                                KORVANE_CLI, "stream", "--seconds", "5", "-o", "synced.raw"});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QList<QByteArray> calls = read_file(log).split('\n');
    QByteArray part;  // the descriptor of the temporary file
    int fsyncs = 0, renamed = -1, folder_synced = -1;
    QByteArray folder;
    for (int i = 0; i < calls.size(); ++i) {
        const QByteArray& call = calls[i];
        if (call.contains("openat(") && call.contains(".synced.raw.") && call.contains(".part\""))
            part = call.mid(call.lastIndexOf("= ") + 2).trimmed();
        if (!part.isEmpty() && call.contains("fsync(" + part + ")") && renamed < 0) ++fsyncs;
        if (call.contains("rename") && call.contains(".part\"") && call.contains("synced.raw\"")) renamed = i;
        if (renamed >= 0 && call.contains("openat(") && call.contains("O_DIRECTORY"))
            folder = call.mid(call.lastIndexOf("= ") + 2).trimmed();
        if (!folder.isEmpty() && call.contains("fsync(" + folder + ")")) folder_synced = i;
    }
    ASSERT_FALSE(part.isEmpty()) << read_file(log).toStdString();
    EXPECT_GE(fsyncs, 3) << "a 5 s recording is flushed every 2 s and at its end";
    EXPECT_GE(renamed, 0);
    EXPECT_GT(folder_synced, renamed);
    EXPECT_EQ(read_file(folder_.filePath("synced.raw")).size() % 16384, 0);
}

// One recording a name: a second one is refused at its start, naming the first one's process.
TEST_F(Files, SecondRecorderToANameIsRefused)
{
    QProcess first;
    ASSERT_TRUE(start_recording(first, {"stream", "-o", "taken.raw"}, stream_position() + 100000));
    for (const char* command : {"read", "stream", "plot"}) {
        const Result second = run_korvane({command, "-o", "taken.raw"}, folder_.path());
        EXPECT_TRUE(second.status == 2 && second.err.contains("process " + QByteArray::number(first.processId())))
            << command << ": " << second;
    }
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 128 + SIGTERM) << first.readAllStandardError().toStdString();
    EXPECT_GT(read_file(folder_.filePath("taken.raw")).size(), 100000);  // the first one's recording
    EXPECT_TRUE(no_file_but(folder_.path(), {"taken.raw"}));
}

// A rename that fails at the end keeps the recording in its temporary file, and says so.
TEST_F(Files, FailedRenameKeepsTheRecordingNamed)
{
    QProcess process;
    const long long start = stream_position();
    ASSERT_TRUE(start_recording(process, {"stream", "--block-size", "4096", "-o", "kept.raw"}, start + 100 * 4096));
    ASSERT_TRUE(QDir().mkpath(folder_.filePath("kept.raw/in the way")));  // a folder a rename cannot replace
    const QString part = ".kept.raw." + QString::number(process.processId()) + ".part";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(("the recording is in " + part).toUtf8())) << err.toStdString();
    const QByteArray data = read_file(folder_.filePath(part));
    EXPECT_TRUE(data.size() >= 100 * 4096 && is_the_cards_stream(data, start)) << data.size();
    EXPECT_TRUE(no_file_but(folder_.path(), {part}));
    QDir(folder_.filePath("kept.raw")).removeRecursively();
}

// A FIFO no one reads: the wait for a reader ends at a stop signal, as a recording would.
using FifoWithoutAReader = CliTable<CommandRow>;
TEST_P(FifoWithoutAReader, EndsAtAStopSignal)
{
    const QString fifo = folder_.filePath("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QProcess process;
    ASSERT_TRUE(start_recording(process, {GetParam().name, "-o", "fifo"}, -1));
    korvane::test_driver::Pump(300);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(10000);
    if (!ended) process.kill(), process.waitForFinished();
    ASSERT_TRUE(ended) << "still waiting for a reader 10 s after SIGTERM";
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM) << process.readAllStandardError().toStdString();
}
INSTANTIATE_TEST_SUITE_P(Files, FifoWithoutAReader, ::testing::ValuesIn(kWritingCommands), row_name<CommandRow>);

// A reader slower than the card: the recording falls behind (on a real card its buffer would
// overflow), and the totals say so with a count, in the text and in the JSON.
TEST_F(Files, FallingBehindTheCardIsCounted)
{
    const QString fifo = folder_.filePath("slow");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const bool json : {true, false}) {
        QProcess reader;  // opens the FIFO at once, reads from it after two seconds
        reader.start("sh", {"-c", "exec <\"$0\"; sleep 2; cat >/dev/null", fifo});
        QStringList args{"stream", "--bytes", "16000000", "-o", fifo};
        if (json) args << "--json";
        const Result r = run_korvane(args);
        reader.waitForFinished();
        ASSERT_EQ(r.status, 0) << r;
        if (json) {
            EXPECT_GT(r.json()["fell_behind"].toDouble(), 0) << r;
            EXPECT_EQ(r.json()["kept_bytes"].toDouble(), 16000000) << r;
        } else {
            EXPECT_TRUE(r.out.contains("fell behind the card ")) << r;
        }
    }
}

// In a sticky folder a rename cannot replace another user's file: found out before the card is
// touched, not after the recording.
TEST_F(Files, StickyFolderTargetOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    const QString folder = QDir::tempPath() + "/korvane-sticky-" + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Remove {
        QString at;
        ~Remove() { QDir(at).removeRecursively(); }
    } remove{folder};
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 01777), 0);
    const QString theirs = folder + "/theirs.bin";
    {
        QFile file(theirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
    }
    ASSERT_EQ(::chmod(theirs.toLocal8Bit().constData(), 0666), 0);  // writable, yet not replaceable
    // The other user runs a copy of the tool from a folder it can reach, wherever the build is (a
    // clone in root's 0700 home).
    const QString tools = folder + "-tool";
    const Remove remove_tools{tools};
    const QString tool = tools + "/korvane";
    ASSERT_TRUE(QDir().mkpath(tools) && QFile::copy(KORVANE_CLI, tool));
    ASSERT_EQ(::chmod(tools.toLocal8Bit().constData(), 0755), 0);
    const long long start = stream_position();
    for (const char* command : {"read", "stream", "plot"}) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        });
        process.start(tool, {command, "-o", theirs});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(process.exitCode() == 2 && err.contains(theirs.toUtf8()) && err.contains("another user"))
            << command << ": " << err.toStdString();
    }
    EXPECT_EQ(stream_position(), start);
    EXPECT_EQ(read_file(theirs), QByteArray("keep"));
    EXPECT_TRUE(no_file_but(folder, {"theirs.bin"}));
}

// What -o names is written the way it is: a device, FIFO or socket directly, a symlink through to its
// target, a read-only file only with --force; "-" is standard output and "" is refused.
struct OutputTargetRow {
    const char* name;
    QString output;  // what -o gets; @ is the test's folder
    QString setup;   // what is made at @/target.bin first
    QStringList extra;
    int status;
    QString message;
    QString data;      // where the samples land: stdout, target, reader, name, none
    QStringList keep;  // the folder's files afterwards
};
const QStringList kTarget{"target.bin"};
const OutputTargetRow kOutputTargetRows[] = {
    {"device node", "/dev/zero", "", {}, 0, "", "none", {}},
    {"full device", "/dev/full", "", {}, 1, "cannot write /dev/full: No space left on device", "none", {}},
    {"fifo", "@/target.bin", "fifo", {}, 0, "", "reader", kTarget},
    {"socket", "@/target.bin", "socket", {}, 0, "", "reader", kTarget},
    {"symlink", "@/link", "file, link", {}, 0, "", "target", {"link", "target.bin"}},
    {"dangling symlink", "@/link", "link", {}, 0, "", "target", {"link", "target.bin"}},
    {"read-only", "@/target.bin", "read-only", {}, 2, "@/target.bin is read-only", "none", kTarget},
    {"read-only, forced", "@/target.bin", "read-only", {"--force"}, 0, "", "target", kTarget},
    {"dash", "-", "", {}, 0, "", "stdout", {}},
    {"empty", "", "", {}, 2, "empty file name", "none", {}},
    {"own standard output", "/dev/stdout", "", {}, 0, "", "stdout", {}},
    {"longest name", "@/" + QString(255, 'n'), "", {}, 0, "", "name", {QString(255, 'n')}},
};
using OutputTarget = CliTable<OutputTargetRow>;
TEST_P(OutputTarget, IsWrittenTheWayItIs)
{
    const OutputTargetRow& row = GetParam();
    const QString folder = folder_.path();
    const QString target = folder + "/target.bin";
    const QString name = QString(row.output).replace("@", folder);
    const QString message = QString(row.message).replace("@", folder);
    const QString& setup = row.setup;
    const QByteArray target_path = target.toLocal8Bit();
    QProcess fifo_reader;
    SocketReader socket_reader;
    if (setup == "fifo") {
        ASSERT_EQ(::mkfifo(target_path.constData(), 0600), 0);
        fifo_reader.start("cat", {target});
        ASSERT_TRUE(fifo_reader.waitForStarted());
    }
    if (setup == "socket") {
        ASSERT_TRUE(socket_reader.listen(target));
    }
    if (setup.startsWith("file")) {
        ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    }
    if (setup.endsWith("link")) {
        ASSERT_TRUE(QFile::link("target.bin", folder + "/link"));
    }
    if (setup == "read-only") {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
        file.close();
        ASSERT_EQ(::chmod(target_path.constData(), 0444), 0);
    }
    struct stat before;
    const bool existed = ::lstat(name.toLocal8Bit().constData(), &before) == 0;

    const long long start = stream_position();
    const Result r = run_korvane(QStringList{"read", "--blocks", "5", "-o", name} + row.extra, folder);
    ASSERT_TRUE(r.status == row.status && r.err.contains(message.toUtf8())) << r;
    // Refused before the card; ended by the first failed write; otherwise the card's 2560 bytes,
    // all where they belong.
    const long long moved = stream_position() - start;
    if (row.status == 1) {
        EXPECT_TRUE(moved >= 512 && moved <= 2560) << moved;
    } else {
        EXPECT_EQ(moved, row.status == 2 ? 0 : 2560);
    }
    if (setup == "read-only") {
        EXPECT_EQ(read_file(target).size(), row.status == 2 ? 3 : 2560);
    }
    QByteArray written;
    if (row.data == "stdout") written = r.out;
    if (row.data == "target") written = read_file(target);
    if (row.data == "name") written = read_file(name);
    if (row.data == "reader")
        written = setup == "fifo" ? (fifo_reader.waitForFinished(10000), fifo_reader.readAllStandardOutput())
                                  : socket_reader.wait();
    if (row.data != "none") {
        EXPECT_TRUE(is_the_cards_stream(written, start, 2560));
    }
    // What was there stays what it was: a device, FIFO, socket or link, a read-only file's mode.
    struct stat after;
    if (existed) {
        ASSERT_EQ(::lstat(name.toLocal8Bit().constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    }
    EXPECT_TRUE(no_file_but(folder, row.keep));
}
INSTANTIATE_TEST_SUITE_P(Files, OutputTarget, ::testing::ValuesIn(kOutputTargetRows), row_name<OutputTargetRow>);

// Every write to standard output is checked: a full device is status 1 with the system's reason, a
// reader that went away ends the tool quietly, as SIGPIPE's default would.
const RecordingRow kStandardOutputRows[] = {
    {"read", {"read", "--blocks", "100"}},
    {"read, csv", {"read", "--blocks", "100", "--format", "csv"}},
    {"read --json", {"read", "--blocks", "100", "--json"}},
    {"stream", {"stream", "--bytes", "2000000"}},
    {"info --json", {"info", "--json"}},
    {"scan", {"scan"}},
    {"speed", {"speed", "--reads", "10"}},
    {"selftest", {"selftest"}},
    {"plot -o -", {"plot", "-o", "-"}},
};
using StandardOutput = CliTable<RecordingRow>;
TEST_P(StandardOutput, EveryWriteIsChecked)
{
    std::vector<std::string> argv;
    for (const QString& arg : GetParam().args) argv.push_back(arg.toStdString());

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Spawned r = spawn(argv, folder_.path(), full);
    ::close(full);
    EXPECT_TRUE(r.exited(1) && r.err.contains("cannot write standard output: No space left on device")) << r;

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);  // nobody will read
    r = spawn(argv, folder_.path(), pipe_ends[1]);
    ::close(pipe_ends[1]);
    EXPECT_TRUE(r.killed_by(SIGPIPE) && r.err.isEmpty()) << r;
    EXPECT_TRUE(no_file_but(folder_.path()));
}
INSTANTIATE_TEST_SUITE_P(Files, StandardOutput, ::testing::ValuesIn(kStandardOutputRows), row_name<RecordingRow>);

// Numbers are decimal whatever their leading zeros; durations take units.
TEST_F(Files, DecimalNumbersAndUnits)
{
    for (const auto& [blocks, bytes] : {std::pair{"010", 40}, {"08", 32}, {"1", 4}}) {
        const Result r = run_korvane({"read", "--blocks", blocks, "--block-size", "4"});
        EXPECT_TRUE(r.status == 0 && r.out.size() == bytes) << blocks << " blocks\n" << r;
    }
    const Result r = run_korvane({"stream", "--seconds", "300ms", "--json", "-o", folder_.filePath("s.bin")});
    EXPECT_TRUE(r.status == 0 && r.json()["seconds"].toDouble() >= 0.3 && r.json()["seconds"].toDouble() < 3) << r;
}

// Every command's JSON parses back, with the same fields on success, on failure and on an argument
// error (null where not known), numbers as numbers.
struct JsonRow {
    const char* name;
    QStringList success;
    QStringList failure;
};
const JsonRow kJsonRows[] = {
    {"scan", {"scan"}, {"scan", "--bogus"}},
    {"info", {"info"}, {"info", "--card", "9"}},
    {"read", {"read", "--block-size", "8"}, {"read", "--card", "9"}},
    {"read into a file", {"read", "-o", "r.bin"}, {"read", "-o", "/nonexistent/r"}},
    {"plot", {"plot", "-o", "p.png"}, {"plot", "-o", "p.png", "--card", "9"}},
    {"speed", {"speed", "--reads", "5"}, {"speed", "--card", "9"}},
    {"stream", {"stream", "--bytes", "1000", "-o", "s.bin"},
        {"stream", "--bytes", "1000", "-o", "s.bin", "--card", "9"}},
    {"selftest", {"selftest"}, {"selftest", "--card", "9"}},
    {"write", {"write", "a5"}, {"write", "a5", "--card", "9"}},
    {"echo", {"echo", "a5"}, {"echo", "a5", "--card", "9"}},
};
using Json = CliTable<JsonRow>;
TEST_P(Json, SameFieldsOnEveryOutcome)
{
    const JsonRow& row = GetParam();
    const QString command = row.success[0];
    QStringList keys;
    for (const QStringList& args : {row.success, row.failure, QStringList{command, "--no-such-option"}}) {
        const Result r = run_korvane(args + QStringList{"--json"}, folder_.path());
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(r.out, &error).object();
        ASSERT_TRUE(error.error == QJsonParseError::NoError && r.out.endsWith("}\n")) << r;
        ASSERT_TRUE(object["command"].toString() == command && object["exit_status"].toInt(-1) == r.status) << r;
        ASSERT_TRUE(r.status == 0 ? object["error"].isNull() : object["error"].isString()) << r;
        if (keys.isEmpty()) keys = object.keys();
        ASSERT_EQ(object.keys(), keys);
        for (auto field = object.begin(); field != object.end(); ++field) {
            // A card's name is text even when it is an index ("0") or a place ("001.004").
            if (field.key() == "card" || field.key() == "bus_address") continue;
            bool number = false;
            field.value().toString().toDouble(&number);
            EXPECT_FALSE(number) << field.key().toStdString() << " is a number in a string";
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Files, Json, ::testing::ValuesIn(kJsonRows), row_name<JsonRow>);

// A file name that is not UTF-8 comes out as valid JSON, with its bytes in file_bytes.
TEST_F(Files, JsonFileNameThatIsNotUtf8)
{
    const Spawned r = spawn({"read", "-o", "\xff\xfe.bin", "--json"}, folder_.path());
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(r.out, &error).object();
    ASSERT_TRUE(r.exited(0) && error.error == QJsonParseError::NoError) << r;
    EXPECT_EQ(object["file"].toString(), QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd.bin"));
    EXPECT_EQ(object["file_bytes"].toString(), QString("fffe2e62696e"));
    EXPECT_TRUE(QFileInfo::exists(folder_.filePath(QString::fromLocal8Bit("\xff\xfe.bin"))) ||
                ::access((folder_.path().toStdString() + "/\xff\xfe.bin").c_str(), F_OK) == 0);
}

// ---------------------------------------------------------------- no card, two cards

// With no card every command that needs one says so with status 3, and writes no file.
TEST_F(NoCard, EveryCommandIsExitThree)
{
    const QList<QStringList> commands{{"scan"}, {"info"}, {"read", "-o", "out"}, {"plot", "-o", "out"}, {"speed"},
        {"stream", "--bytes", "10", "-o", "out"}, {"selftest"}};
    for (const QStringList& args : commands) {
        Result r = run_korvane(args, folder_.path());
        EXPECT_EQ(r.status, 3) << r;
        r = run_korvane(args + QStringList{"--json"}, folder_.path());
        EXPECT_TRUE(r.status == 3 && r.json()["exit_status"].toInt() == 3) << r;
        if (args[0] != "scan") {
            EXPECT_EQ(r.json()["error"].toString(), QString("no Korvane card found")) << r;
        }
        EXPECT_TRUE(no_file_but(folder_.path()));
    }
    EXPECT_TRUE(run_korvane({"selftest"}).out.contains("FAIL find       0 cards"));
}

// The tool carries the card library's core: it runs with no libKorvane anywhere near it, and a
// stand-in library beside it (the test program's, with five entries) is not used.
TEST_F(NoCard, ToolNeedsNoCardLibrary)
{
    const QString tool = folder_.filePath("korvane");
    ASSERT_TRUE(QFile::copy(KORVANE_CLI, tool));
    ASSERT_TRUE(QFile::copy(KORVANE_MISSING_ENTRY_LIBRARY, folder_.filePath("libKorvane.so.1")));
    QProcess process;
    process.start(tool, {"scan"});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 3) << out.toStdString();
    EXPECT_EQ(out, QString("0 Korvane cards found\n"));
}

// The cards as scan lists them: (index, BUS.ADDRESS, serial) in its order.
struct ScannedCard {
    int index;
    QString place, serial;
};
std::vector<ScannedCard> scanned()
{
    std::vector<ScannedCard> cards;
    for (const QJsonValue card : run_korvane({"scan", "--json"}).json()["list"].toArray())
        cards.push_back({card["index"].toInt(), card["bus_address"].toString(), card["serial"].toString()});
    return cards;
}

// Twelve cards after two other devices: scan lists them by (bus, address), indices 0 to 11, and
// so again after replugs that give three of them the highest addresses (libusb's own order is
// that of the usbfs folder's entries, which the replugs shuffle).
TEST_F(TwelveCards, ScanOrderIsBusAddressAcrossReplugs)
{
    for (const std::vector<int>& replugs : {std::vector<int>{}, std::vector<int>{3, 0, 7}}) {
        for (int slot : replugs) {
            ASSERT_TRUE(control("unplug " + std::to_string(slot)));
            const std::string replugged = korvane::usbfs_host::control_request("replug " + std::to_string(slot));
            ASSERT_EQ(replugged.rfind("ok ", 0), 0u) << replugged;
        }
        const std::vector<ScannedCard> cards = scanned();
        ASSERT_EQ(cards.size(), 12u);
        QStringList places, serials;
        for (size_t k = 0; k < cards.size(); ++k) {
            EXPECT_EQ(cards[k].index, static_cast<int>(k));
            places << cards[k].place;
            serials << cards[k].serial;
        }
        QStringList sorted = places;
        sorted.sort();
        EXPECT_EQ(places, sorted);
        serials.sort();
        EXPECT_EQ(serials.first(), "KV000001");
        EXPECT_EQ(serials.last(), "KV000012");
        if (!replugs.empty()) {
            // The replugged slots' cards, with the newest addresses, come last, in replug order.
            EXPECT_EQ(cards[9].serial, "KV000004");
            EXPECT_EQ(cards[10].serial, "KV000001");
            EXPECT_EQ(cards[11].serial, "KV000008");
        }
    }
}

// --card by an index past the library's ten, by BUS.ADDRESS and by serial opens that card: the one
// scan lists so, and the slot whose stream the read advances.
struct CardNameRow {
    const char* name;
    int index;           // the card's index in scan's list, or -1 for the one with `serial`
    const char* serial;  // by serial
    bool by_place;
};
const CardNameRow kCardNameRows[] = {
    {"index 10", 10, "", false},
    {"index 11", 11, "", false},
    {"place of index 4", 4, "", true},
    {"serial KV000012", -1, "KV000012", false},
    {"serial KV000001", -1, "KV000001", false},
};
using CardNames = CliTable<CardNameRow, 12>;
TEST_P(CardNames, OpenThatCard)
{
    const CardNameRow& row = GetParam();
    const std::vector<ScannedCard> cards = scanned();
    ASSERT_EQ(cards.size(), 12u);
    const auto card = row.index >= 0 ? cards.begin() + row.index
                                     : std::find_if(cards.begin(), cards.end(),
                                           [&](const ScannedCard& c) { return c.serial == row.serial; });
    ASSERT_NE(card, cards.end());
    const QString name =
        row.index < 0 ? QString(row.serial) : (row.by_place ? card->place : QString::number(row.index));
    const int slot = card->serial.mid(2).toInt() - 1;  // KV000001 is slot 0's
    const Result info = run_korvane({"info", "--card", name, "--json"});
    ASSERT_TRUE(info.status == 0 && info.json()["bus_address"].toString() == card->place) << info;
    const long long before = stream_position(slot);
    const Result read = run_korvane({"read", "--card", name, "-o", "out"}, folder_.path());
    ASSERT_EQ(read.status, 0) << read;
    EXPECT_EQ(stream_position(slot), before + 512);
}
INSTANTIATE_TEST_SUITE_P(TwelveCards, CardNames, ::testing::ValuesIn(kCardNameRows), row_name<CardNameRow>);

// A name no card has: status 3, the text naming what was asked and what is attached (the bus's
// cards in scan's order: replugs before may have moved them).
TEST_F(TwelveCards, NamesOfNoCard)
{
    const std::vector<ScannedCard> cards = scanned();
    ASSERT_EQ(cards.size(), 12u);
    const struct {
        const char* name;
        QString text;
    } rows[] = {
        {"12", "no card at index 12: 12 cards attached (index 0 to 11)"},
        {"001.099", "no card at 001.099: 12 cards attached (" + cards[0].place + ", " + cards[1].place + ", "},
        {"KV000013", "no card with serial KV000013: 12 cards attached (" + cards[0].serial + " at " + cards[0].place},
    };
    for (const auto& row : rows) {
        const Result r = run_korvane({"info", "--card", row.name, "--json"});
        EXPECT_TRUE(r.status == 3 && r.json()["error"].toString().startsWith(row.text)) << r;
    }
}

// Two cards by place: --card BUS.ADDRESS opens that card and no other, across an unplug (the
// card is then gone, status 3 naming it) and a replug (a new address, found by scan).
TEST_F(TwoCards, CardsByPlaceAcrossReplug)
{
    const QJsonArray cards = run_korvane({"scan", "--json"}).json()["list"].toArray();
    ASSERT_EQ(cards.size(), 2);
    const QString first = cards[0].toObject()["bus_address"].toString();
    const QString second = cards[1].toObject()["bus_address"].toString();
    ASSERT_NE(first, second);
    // Which host slot each place is: the one whose stream a read there advances.
    auto slot_of = [&](const QString& place) {
        const long long before[2] = {stream_position(0), stream_position(1)};
        const Result r = run_korvane({"read", "--card", place, "-o", "out"}, folder_.path());
        if (r.status != 0) return -1;
        const bool moved[2] = {stream_position(0) == before[0] + 512, stream_position(1) == before[1] + 512};
        return moved[0] == moved[1] ? -1 : (moved[0] ? 0 : 1);
    };
    const int slot = slot_of(second);
    ASSERT_TRUE(slot >= 0 && slot_of(first) == 1 - slot);

    ASSERT_TRUE(control("unplug " + std::to_string(slot)));
    Result r = run_korvane({"info", "--card", second, "--json"});
    ASSERT_TRUE(
        r.status == 3 && r.json()["error"].toString() == "no card at " + second + ": 1 card attached (" + first + ")")
        << r;
    r = run_korvane({"scan", "--json"});
    ASSERT_TRUE(r.json()["cards"].toInt() == 1 && r.json()["list"].toArray()[0].toObject()["bus_address"] == first)
        << r;
    ASSERT_EQ(slot_of(first), 1 - slot);

    const std::string replugged = korvane::usbfs_host::control_request("replug " + std::to_string(slot));
    ASSERT_EQ(replugged.rfind("ok ", 0), 0u) << replugged;
    const QString place = QString::asprintf("001.%03d", std::stoi(replugged.substr(3)));
    r = run_korvane({"scan", "--json"});
    QStringList places;
    for (const QJsonValue card : r.json()["list"].toArray()) places << card["bus_address"].toString();
    places.sort();
    QStringList expected{first, place};
    expected.sort();
    ASSERT_TRUE(places == expected && place != second) << r;
    ASSERT_EQ(slot_of(place), slot);
    r = run_korvane({"info", "--card", second});
    EXPECT_TRUE(r.status == 3 && r.err.contains(("no card at " + second).toUtf8())) << r;
}

}  // namespace
