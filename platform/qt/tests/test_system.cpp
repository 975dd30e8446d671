// SPDX-License-Identifier: MIT
// Module loading (never from the current directory), the high-resolution counter, metrics, strings.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <dlfcn.h>
#include <unistd.h>

#include "Platform.h"

namespace {

constexpr const char* kPlantedName = "libplanted_module.so";

// Runs the test body with the current directory set to a folder holding a planted library.
class PlantedDirectory {
 public:
  PlantedDirectory() : m_previous(QDir::currentPath()) {
    EXPECT_TRUE(m_dir.isValid());
    EXPECT_TRUE(QFile::copy(QStringLiteral(PLATFORM_TEST_MODULE_PATH), m_dir.filePath(kPlantedName)));
    EXPECT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(PLATFORM_TEST_MODULE_PATH), m_dir.filePath(QStringLiteral("sub/") + kPlantedName)));
    EXPECT_TRUE(QDir::setCurrent(m_dir.path()));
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

TEST(SystemTest, PlantedLibraryInTheCurrentDirectoryIsNeverLoaded) {
  const struct {
    const char* name;
    QString path;
  } cases[] = {
      {"bare name", QString::fromUtf8(kPlantedName)},
      {"dot-slash path", QStringLiteral("./") + kPlantedName},
      {"relative path", QStringLiteral("sub/") + kPlantedName},
      {"dot-dot path", QStringLiteral("../") + QDir::current().dirName() + "/" + kPlantedName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedDirectory planted;
    const QByteArray utf8 = c.path.toUtf8();
    HMODULE module = LoadLibraryA(utf8.constData());
    if (module) FreeLibrary(module);
    ASSERT_FALSE(module);
    char buffer[4096];
    // Nothing under the current directory; a bare name may only go on to the loader's cache.
    const QString resolved = QString::fromUtf8(ResolveLibraryPath(utf8.constData(), buffer, sizeof buffer));
    ASSERT_TRUE(resolved.isEmpty() || resolved == QString::fromUtf8(kPlantedName)) << qPrintable(resolved);
  }
}

// With '.' and an empty element in the loader's search path the loader itself would take the
// planted library (this run sets LD_LIBRARY_PATH so); our search must still refuse it.
TEST(SystemTest, RelativeSearchPathDoesNotOpenTheHole) {
  if (qgetenv("PLATFORM_TEST_EXPECT_RELATIVE_SEARCH") != "1")
    GTEST_SKIP() << "runs under LD_LIBRARY_PATH with relative elements (platform_qt_system_relative_search_path)";
  PlantedDirectory planted;
  void* raw = dlopen(kPlantedName, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(raw) << "the loader should reach the current directory in this set-up";
  dlclose(raw);
  ASSERT_FALSE(LoadLibraryA(kPlantedName));
  HMODULE c = LoadLibraryA("libc.so.6");  // the system's folders still work
  ASSERT_TRUE(c);
  FreeLibrary(c);
}

TEST(SystemTest, ProgramFolderComesFirst) {
  PlantedDirectory planted;  // the current directory is elsewhere
  HMODULE module = LoadLibraryA(PLATFORM_TEST_MODULE_NAME);
  ASSERT_TRUE(module);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "platform_test_module_answer"));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer(), 42);
  ASSERT_EQ(GetProcAddress(module, "no_such_entry"), nullptr);
  char buffer[4096];
  const QString resolved = QString::fromUtf8(ResolveLibraryPath(PLATFORM_TEST_MODULE_NAME, buffer, sizeof buffer));
  ASSERT_EQ(QFileInfo(resolved).absolutePath(), QCoreApplication::applicationDirPath());
  ASSERT_EQ(FreeLibrary(module), TRUE);
}

TEST(SystemTest, AbsolutePathsAndTheSystemSearch) {
  PlantedDirectory planted;
  const QByteArray absolute = planted.Path(kPlantedName).toUtf8();
  HMODULE module = LoadLibraryA(absolute.constData());  // explicit: loaded as given
  ASSERT_TRUE(module);
  FreeLibrary(module);
  HMODULE c = LoadLibraryA("libc.so.6");
  ASSERT_TRUE(c);
  ASSERT_TRUE(GetProcAddress(c, "strlen"));
  FreeLibrary(c);
}

TEST(SystemTest, FailuresGiveNull) {
  ASSERT_FALSE(LoadLibraryA("libdoes_not_exist_anywhere.so.9"));
  ASSERT_FALSE(LoadLibraryA(""));
  ASSERT_FALSE(LoadLibraryA(nullptr));
  ASSERT_FALSE(LoadLibraryA("/nonexistent/libx.so"));
  ASSERT_EQ(GetProcAddress(nullptr, "strlen"), nullptr);
  ASSERT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(SystemTest, CounterIsMonotonicNanosecondsAndReplaceable) {
  int64_t frequency = 0, a = 0, b = 0;
  ASSERT_EQ(QueryPerformanceFrequency(&frequency), TRUE);
  ASSERT_EQ(frequency, int64_t(1000000000));
  QueryPerformanceCounter(&a);
  QThread::msleep(2);
  QueryPerformanceCounter(&b);
  ASSERT_TRUE(b - a >= 2000000);

  SetPerformanceCounterSource(&FakeNow, 1000);
  g_fakeNow = 500;
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  ASSERT_EQ(f.QuadPart, int64_t(1000));
  ASSERT_EQ(t.QuadPart, int64_t(500));
  SetPerformanceCounterSource(nullptr, 0);
  QueryPerformanceFrequency(&frequency);
  ASSERT_EQ(frequency, int64_t(1000000000));
  QueryPerformanceCounter(&a);
  ASSERT_TRUE(a >= b);
}

TEST(SystemTest, SystemMetrics) {
  const struct {
    const char* name;
    int index;
    int value;
  } cases[] = {
      {"SM_CXICON", SM_CXICON, 32},
      {"SM_CYICON", SM_CYICON, 32},
      {"SM_CXSMICON", SM_CXSMICON, 16},
      {"unknown", 9999, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(GetSystemMetrics(c.index), c.value);
  }
}

// Formatting keeps the whole text at any length: shorter than the first formatting buffer (256
// bytes), exactly its size (the terminating NUL then no longer fits), and longer.
TEST(SystemTest, StringsFormatAnyLength) {
  for (int length : {0, 1, 255, 256, 257, 1000}) {
    SCOPED_TRACE(length);
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    String s;
    s.Format("%s", text.c_str());
    const auto end = [](const std::string& t) { return t.substr(t.size() > 8 ? t.size() - 8 : 0); };
    ASSERT_EQ(end(s.str()), end(text));  // where a lost or overwritten last byte shows
    ASSERT_EQ(s.str(), text);
  }
}

TEST(SystemTest, StringsFormatAndLoad) {
  String s;
  s.Format("Time = %fSec,Speed = %fKBps", 0.5, 1024.0);
  ASSERT_EQ(QString::fromUtf8(s.GetString()), QStringLiteral("Time = 0.500000Sec,Speed = 1024.000000KBps"));
  const std::string longText(1000, 'x');
  s.Format("%s|%d", longText.c_str(), 7);
  ASSERT_EQ(s.GetLength(), 1002);
  ASSERT_EQ(s.str().substr(998), std::string("xx|7"));
  RegisterString(7501, "关于 KorvaneTest(&A)...");
  ASSERT_EQ(s.LoadString(7501), TRUE);
  ASSERT_EQ(QString::fromUtf8(s.GetString()), QString::fromUtf8("关于 KorvaneTest(&A)..."));
  ASSERT_EQ(s.LoadString(7502), FALSE);
  ASSERT_TRUE(s.IsEmpty());
}
