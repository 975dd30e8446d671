// SPDX-License-Identifier: MIT
// Module loading on Linux (never from the current directory) and the counter's nanoseconds.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <dlfcn.h>
#include <unistd.h>

#include "platform.h"

namespace {

constexpr const char* kPlantedName = "libplanted_module.so";

// Runs the test body with the current directory set to a folder holding a planted library.
class PlantedDirectory {
public:
    PlantedDirectory() : previous_(QDir::currentPath())
    {
        EXPECT_TRUE(dir_.isValid());
        EXPECT_TRUE(QFile::copy(QStringLiteral(PLATFORM_TEST_MODULE_PATH), dir_.filePath(kPlantedName)));
        EXPECT_TRUE(QDir(dir_.path()).mkdir("sub"));
        EXPECT_TRUE(QFile::copy(
            QStringLiteral(PLATFORM_TEST_MODULE_PATH), dir_.filePath(QStringLiteral("sub/") + kPlantedName)));
        EXPECT_TRUE(QDir::setCurrent(dir_.path()));
    }
    ~PlantedDirectory() { QDir::setCurrent(previous_); }
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

int64_t fake_now() { return 0; }

}  // namespace

TEST(LoadingTest, PlantedLibraryInTheCurrentDirectoryIsNeverLoaded)
{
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
TEST(LoadingTest, RelativeSearchPathDoesNotOpenTheHole)
{
    if (qgetenv("PLATFORM_TEST_EXPECT_RELATIVE_SEARCH") != "1")
        GTEST_SKIP() << "runs under LD_LIBRARY_PATH with relative elements (platform_qt_loading_relative_search_path)";
    PlantedDirectory planted;
    void* raw = dlopen(kPlantedName, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(raw) << "the loader should reach the current directory in this set-up";
    dlclose(raw);
    ASSERT_FALSE(LoadLibraryA(kPlantedName));
    HMODULE c = LoadLibraryA("libc.so.6");  // the system's folders still work
    ASSERT_TRUE(c);
    FreeLibrary(c);
}

TEST(LoadingTest, ProgramFolderComesFirst)
{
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

TEST(LoadingTest, AbsolutePathsAndTheSystemSearch)
{
    PlantedDirectory planted;
    const QByteArray absolute = planted.path(kPlantedName).toUtf8();
    HMODULE module = LoadLibraryA(absolute.constData());  // explicit: loaded as given
    ASSERT_TRUE(module);
    FreeLibrary(module);
    HMODULE c = LoadLibraryA("libc.so.6");
    ASSERT_TRUE(c);
    ASSERT_TRUE(GetProcAddress(c, "strlen"));
    FreeLibrary(c);
}

// On Linux the counter is CLOCK_MONOTONIC in nanoseconds, back after a replacement.
TEST(LoadingTest, CounterCountsNanoseconds)
{
    int64_t frequency = 0, a = 0, b = 0;
    ASSERT_EQ(QueryPerformanceFrequency(&frequency), TRUE);
    ASSERT_EQ(frequency, int64_t(1000000000));
    QueryPerformanceCounter(&a);
    QThread::msleep(2);
    QueryPerformanceCounter(&b);
    ASSERT_GE(b - a, 2000000);
    SetPerformanceCounterSource(&fake_now, 1000);
    SetPerformanceCounterSource(nullptr, 0);
    QueryPerformanceFrequency(&frequency);
    ASSERT_EQ(frequency, int64_t(1000000000));
}
