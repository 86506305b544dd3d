// scripts/build.sh (which scripts/run.sh calls) in build folders made other
// ways: it configures with the real CMake; only the build itself is left out.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString SourceRoot()
{
    return QDir::cleanPath(FixturePath(QString()) + QStringLiteral("/../.."));
}

// The generator a configured build folder was made with.
QString GeneratorOf(const QString& build)
{
    QFile cache(build + QStringLiteral("/CMakeCache.txt"));
    if (!cache.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : cache.readAll().split('\n')) {
        if (line.startsWith("CMAKE_GENERATOR:INTERNAL="))
            return QString::fromUtf8(line.mid(25));
    }
    return {};
}

TEST(BuildScript, KeepsTheGeneratorOfAFolderConfiguredBeforeAndGivesANewOneNinja)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    ASSERT_FALSE(cmake.isEmpty());
    QTemporaryDir dir;
    // A cmake that configures for real and only notes a build.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString builds = dir.filePath(QStringLiteral("builds.txt"));
    const QString shim = WriteFile(dir, QStringLiteral("bin/cmake"),
                                   QStringLiteral("#!/bin/sh\n"
                                                  "if [ \"$1\" = --build ]; then echo \"$@\" >> '%1'; exit 0; fi\n"
                                                  "exec '%2' \"$@\"\n")
                                       .arg(builds, cmake)
                                       .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(shim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString path = bin + QLatin1Char(':') + qEnvironmentVariable("PATH");

    struct Case {
        const char* Name;
        const char* Before; // the generator the folder was configured with first; empty: a new folder
        const char* After;
    };
    const Case cases[] = {
        {"the README's plain cmake", "Unix Makefiles", "Unix Makefiles"},
        {"a new folder", "", "Ninja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString build = dir.filePath(QString::fromLatin1(c.Name).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (*c.Before) {
            const ProcessResult made = RunProcess(cmake, {"-S", SourceRoot(), "-B", build, "-G", c.Before});
            ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
        }
        QFile::remove(builds);
        const ProcessResult r = RunProcess(QStringLiteral("/bin/bash"), {SourceRoot() + QStringLiteral("/scripts/build.sh")},
                                           120000, {QStringLiteral("PATH=") + path, QStringLiteral("KAVRITO_BUILD_DIR=") + build});
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_EQ(GeneratorOf(build), QLatin1String(c.After));
        QFile noted(builds);
        ASSERT_TRUE(noted.open(QIODevice::ReadOnly)) << "no build was started";
        EXPECT_TRUE(noted.readAll().startsWith("--build " + build.toUtf8()));
    }
}

}  // namespace
