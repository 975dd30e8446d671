// SPDX-License-Identifier: MIT
// Module loading (never from the current directory), the high-resolution counter, metrics, strings.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <dlfcn.h>
#include <unistd.h>

#include "Platform.h"

namespace {

constexpr const char* kPlantedName = "libplanted_module.so";

// Runs the test body with the current directory set to a folder holding a planted library.
class PlantedDirectory {
 public:
  PlantedDirectory() : m_previous(QDir::currentPath()) {
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::copy(QStringLiteral(PLATFORM_TEST_MODULE_PATH), m_dir.filePath(kPlantedName)));
    QVERIFY(QDir(m_dir.path()).mkdir("sub"));
    QVERIFY(QFile::copy(QStringLiteral(PLATFORM_TEST_MODULE_PATH), m_dir.filePath(QStringLiteral("sub/") + kPlantedName)));
    QVERIFY(QDir::setCurrent(m_dir.path()));
  }
  ~PlantedDirectory() { QDir::setCurrent(m_previous); }
  QString Path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

 private:
  QTemporaryDir m_dir;
  QString m_previous;
};

int64_t g_fakeNow = 0;
int64_t FakeNow() { return g_fakeNow; }

}  // namespace

class SystemTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void plantedLibraryInTheCurrentDirectoryIsNeverLoaded_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("bare name") << QString::fromUtf8(kPlantedName);
    QTest::newRow("dot-slash path") << QStringLiteral("./") + kPlantedName;
    QTest::newRow("relative path") << QStringLiteral("sub/") + kPlantedName;
    QTest::newRow("dot-dot path") << QStringLiteral("../") + QDir::current().dirName() + "/" + kPlantedName;
  }
  void plantedLibraryInTheCurrentDirectoryIsNeverLoaded() {
    QFETCH(QString, name);
    PlantedDirectory planted;
    const QByteArray utf8 = name.toUtf8();
    HMODULE module = LoadLibraryA(utf8.constData());
    if (module) FreeLibrary(module);
    QVERIFY(!module);
    char buffer[4096];
    // Nothing under the current directory; a bare name may only go on to the loader's cache.
    const QString resolved = QString::fromUtf8(ResolveLibraryPath(utf8.constData(), buffer, sizeof buffer));
    QVERIFY2(resolved.isEmpty() || resolved == QString::fromUtf8(kPlantedName), qPrintable(resolved));
  }

  // With '.' and an empty element in the loader's search path the loader itself would take the
  // planted library (this run sets LD_LIBRARY_PATH so); our search must still refuse it.
  void relativeSearchPathDoesNotOpenTheHole() {
    if (qgetenv("PLATFORM_TEST_EXPECT_RELATIVE_SEARCH") != "1")
      QSKIP("runs under LD_LIBRARY_PATH with relative elements (test_system_relative_search_path)");
    PlantedDirectory planted;
    void* raw = dlopen(kPlantedName, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(raw, "the loader should reach the current directory in this set-up");
    dlclose(raw);
    QVERIFY(!LoadLibraryA(kPlantedName));
    HMODULE c = LoadLibraryA("libc.so.6");  // the system's folders still work
    QVERIFY(c);
    FreeLibrary(c);
  }

  void programFolderComesFirst() {
    PlantedDirectory planted;  // the current directory is elsewhere
    HMODULE module = LoadLibraryA(PLATFORM_TEST_MODULE_NAME);
    QVERIFY(module);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "platform_test_module_answer"));
    QVERIFY(answer);
    QCOMPARE(answer(), 42);
    QCOMPARE(GetProcAddress(module, "no_such_entry"), nullptr);
    char buffer[4096];
    const QString resolved = QString::fromUtf8(ResolveLibraryPath(PLATFORM_TEST_MODULE_NAME, buffer, sizeof buffer));
    QCOMPARE(QFileInfo(resolved).absolutePath(), QCoreApplication::applicationDirPath());
    QCOMPARE(FreeLibrary(module), TRUE);
  }

  void absolutePathsAndTheSystemSearch() {
    PlantedDirectory planted;
    const QByteArray absolute = planted.Path(kPlantedName).toUtf8();
    HMODULE module = LoadLibraryA(absolute.constData());  // explicit: loaded as given
    QVERIFY(module);
    FreeLibrary(module);
    HMODULE c = LoadLibraryA("libc.so.6");
    QVERIFY(c);
    QVERIFY(GetProcAddress(c, "strlen"));
    FreeLibrary(c);
  }

  void failuresGiveNull() {
    QVERIFY(!LoadLibraryA("libdoes_not_exist_anywhere.so.9"));
    QVERIFY(!LoadLibraryA(""));
    QVERIFY(!LoadLibraryA(nullptr));
    QVERIFY(!LoadLibraryA("/nonexistent/libx.so"));
    QCOMPARE(GetProcAddress(nullptr, "strlen"), nullptr);
    QCOMPARE(FreeLibrary(nullptr), FALSE);
  }

  void counterIsMonotonicNanosecondsAndReplaceable() {
    int64_t frequency = 0, a = 0, b = 0;
    QCOMPARE(QueryPerformanceFrequency(&frequency), TRUE);
    QCOMPARE(frequency, int64_t(1000000000));
    QueryPerformanceCounter(&a);
    QThread::msleep(2);
    QueryPerformanceCounter(&b);
    QVERIFY(b - a >= 2000000);

    SetPerformanceCounterSource(&FakeNow, 1000);
    g_fakeNow = 500;
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    QCOMPARE(f.QuadPart, int64_t(1000));
    QCOMPARE(t.QuadPart, int64_t(500));
    SetPerformanceCounterSource(nullptr, 0);
    QueryPerformanceFrequency(&frequency);
    QCOMPARE(frequency, int64_t(1000000000));
    QueryPerformanceCounter(&a);
    QVERIFY(a >= b);
  }

  void systemMetrics_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::newRow("SM_CXICON") << SM_CXICON << 32;
    QTest::newRow("SM_CYICON") << SM_CYICON << 32;
    QTest::newRow("SM_CXSMICON") << SM_CXSMICON << 16;
    QTest::newRow("unknown") << 9999 << 0;
  }
  void systemMetrics() {
    QFETCH(int, index);
    QFETCH(int, value);
    QCOMPARE(GetSystemMetrics(index), value);
  }

  // Formatting keeps the whole text at any length: shorter than the first formatting buffer (256
  // bytes), exactly its size (the terminating NUL then no longer fits), and longer.
  void stringsFormatAnyLength_data() {
    QTest::addColumn<int>("length");
    for (int length : {0, 1, 255, 256, 257, 1000}) QTest::addRow("%d", length) << length;
  }
  void stringsFormatAnyLength() {
    QFETCH(int, length);
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    String s;
    s.Format("%s", text.c_str());
    const auto end = [](const std::string& t) { return QString::fromStdString(t.substr(t.size() > 8 ? t.size() - 8 : 0)); };
    QCOMPARE(end(s.str()), end(text));  // where a lost or overwritten last byte shows
    QCOMPARE(QString::fromStdString(s.str()), QString::fromStdString(text));
  }

  void stringsFormatAndLoad() {
    String s;
    s.Format("Time = %fSec,Speed = %fKBps", 0.5, 1024.0);
    QCOMPARE(QString::fromUtf8(s.GetString()), QStringLiteral("Time = 0.500000Sec,Speed = 1024.000000KBps"));
    const std::string longText(1000, 'x');
    s.Format("%s|%d", longText.c_str(), 7);
    QCOMPARE(s.GetLength(), 1002);
    QCOMPARE(s.str().substr(998), std::string("xx|7"));
    RegisterString(7501, "关于 KorvaneTest(&A)...");
    QCOMPARE(s.LoadString(7501), TRUE);
    QCOMPARE(QString::fromUtf8(s.GetString()), QString::fromUtf8("关于 KorvaneTest(&A)..."));
    QCOMPARE(s.LoadString(7502), FALSE);
    QVERIFY(s.IsEmpty());
  }
};

QTEST_MAIN(SystemTest)
#include "test_system.moc"
