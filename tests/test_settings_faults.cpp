// The settings file when the disk or the user works against us: the program
// still starts, says what went wrong, and the previous file is never lost.

#include "app/IniFile.h"
#include "app/Settings.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class RecordingBox : public MessageBoxSink {
public:
    void showError(const QString& text) override { Messages << text; }
    QStringList Messages;
};

// ---------------------------------------------------------------------------
// The command-line program starts on every broken settings file and reads
// its defaults; the desktop program shares the same settings access.

TEST(SettingsFaults, ProgramStartsOnEveryBrokenSettingsFile)
{
    QTemporaryDir dir;
    const QString hex = WriteFile(dir, QStringLiteral("small.hex"), MakeHex(QByteArray(64, '\x22'), 0));
    QByteArray tenThousand;
    for (int i = 0; i < 10000; ++i)
        tenThousand += "[Section" + QByteArray::number(i) + "]\r\nValue=" + QByteArray::number(i) + "\r\n";
    tenThousand += "[ProgramOptions]\r\nMicrocontrollerModul=4\r\n";
    std::mt19937 random(7);
    QByteArray junk(64 * 1024, '\0');
    for (char& c : junk)
        c = static_cast<char>(random() & 0xFF);

    struct Case {
        const char* Name;
        // Sets the configuration root up; returns the expected report on
        // standard error (empty: none).
        std::function<QString(const QString& root)> Prepare;
        int Row;  // the target the program must end up with
    };
    const Case cases[] = {
        {"read-only file",
         [](const QString& root) {
             QDir().mkpath(root + "/Kavrito2");
             const QString path = root + "/Kavrito2/Kavrito.ini";
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("[ProgramOptions]\r\nMicrocontrollerModul=4\r\n");
             f.close();
             QFile::setPermissions(path, QFileDevice::ReadOwner);
             return QString();
         },
         4},
        {"folder that cannot be made",
         [](const QString& root) {
             QFile f(root);
             f.open(QIODevice::WriteOnly);
             f.write("a file where the folder should be");
             return QStringLiteral("kavrito-cli: Verzeichnis %1/Kavrito2 kann nicht erstellt werden").arg(root);
         },
         0},
        {"settings file is a folder",
         [](const QString& root) {
             QDir().mkpath(root + "/Kavrito2/Kavrito.ini");
             return QStringLiteral("kavrito-cli: %1/Kavrito2/Kavrito.ini kann nicht gelesen werden").arg(root);
         },
         0},
        {"ten thousand sections",
         [&](const QString& root) {
             QDir().mkpath(root + "/Kavrito2");
             QFile f(root + "/Kavrito2/Kavrito.ini");
             f.open(QIODevice::WriteOnly);
             f.write(tenThousand);
             return QString();
         },
         4},
        {"binary junk",
         [&](const QString& root) {
             QDir().mkpath(root + "/Kavrito2");
             QFile f(root + "/Kavrito2/Kavrito.ini");
             f.open(QIODevice::WriteOnly);
             f.write(junk);
             return QString();
         },
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString root = dir.filePath(QStringLiteral("config%1").arg(n++));
        const QString report = c.Prepare(root);
        const QByteArray before = ReadAll(root + "/Kavrito2/Kavrito.ini");
        // A 40 KiB image fits every target but the ATxmega32A4 (row 4), so
        // the exit code tells which target was read.
        const QString big = WriteFile(dir, QStringLiteral("big.hex"), MakeHex(QByteArray(40 * 1024, '\x11'), 0));
        const ProcessResult r = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {QStringLiteral("check"), QStringLiteral("--flash"), big},
                                           60000, {QStringLiteral("XDG_CONFIG_HOME=") + root});
        EXPECT_EQ(r.ExitCode, c.Row == 4 ? 1 : 0) << c.Name << "\n" << r.Out.toStdString() << r.Err.toStdString();
        // Nothing on standard error but the settings report, and a failed
        // check's own last line.
        const QString err = QString::fromUtf8(r.Err);
        const QString failure = c.Row == 4 ? QStringLiteral("kavrito-cli: check: ") : QString();
        if (report.isEmpty())
            EXPECT_TRUE(err.isEmpty() || (!failure.isEmpty() && err.startsWith(failure))) << c.Name << ": " << r.Err.toStdString();
        else
            EXPECT_TRUE(err.startsWith(report)) << c.Name << ": " << r.Err.toStdString();
        // The small image is fine everywhere: the program works on.
        const ProcessResult ok = RunProcess(QStringLiteral(KAVRITO_CLI_PATH), {QStringLiteral("check"), QStringLiteral("--flash"), hex},
                                            60000, {QStringLiteral("XDG_CONFIG_HOME=") + root});
        EXPECT_EQ(ok.ExitCode, 0) << c.Name << "\n" << ok.Out.toStdString() << ok.Err.toStdString();
        // Reading never changes the file.
        EXPECT_EQ(ReadAll(root + "/Kavrito2/Kavrito.ini"), before) << c.Name;
    }
}

// A settings file of 256 MiB (the settings, then zeros that take no disk
// space): kavrito-cli reads two settings from it in an address space of
// 128 MiB, says once what it makes of the file, and leaves it as it is.
TEST(SettingsFaults, GiantFileIsReadOnceInLittleMemoryAndSaidOnce)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("Kavrito2")));
    const QString path = dir.filePath(QStringLiteral("Kavrito2/Kavrito.ini"));
    const QByteArray settings = "[ProgramOptions]\r\nMicrocontrollerModul=4\r\n[AtmelStudio]\r\nConfig=0\r\n";
    const qint64 size = qint64{256} * 1024 * 1024;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(settings);
        ASSERT_TRUE(f.resize(size));
    }
    // A 40 KiB image fits every target but the ATxmega32A4 (row 4); the
    // project's Debug images are used only when Config=0 was read.
    QDir().mkpath(dir.filePath(QStringLiteral("Blink/Debug")));
    WriteFile(dir, QStringLiteral("Blink/Blink.cproj"), "<Project>\r\n<avrdevice>ATmega128A</avrdevice>\r\n</Project>\r\n");
    WriteFile(dir, QStringLiteral("Blink/Debug/Blink.hex"), MakeHex(QByteArray(qsizetype{40} * 1024, '\x11'), 0));
    WriteFile(dir, QStringLiteral("Blink/Debug/Blink.eep"), MakeHex(QByteArray(16, '\x22'), 0));

    const QStringList check{QStringLiteral("check"), QStringLiteral("--project"),
                            dir.filePath(QStringLiteral("Blink/Blink.cproj"))};
    const QStringList command = InAddressSpace(qint64{128} * 1024 * 1024, QStringLiteral(KAVRITO_CLI_PATH), check);
    if (command.isEmpty())
        GTEST_SKIP() << "needs prlimit (util-linux)";
    const ProcessResult r =
        RunProcess(command.first(), command.mid(1), 60000, {QStringLiteral("XDG_CONFIG_HOME=") + dir.path()});
    EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("/Blink/Debug/Blink.hex")) << r.Out.toStdString();
    const QString said = QStringLiteral("kavrito-cli: %1 ist mit %2 Bytes größer als 1 MiB").arg(path).arg(size);
    EXPECT_EQ(QString::fromUtf8(r.Err).count(said), 1) << r.Err.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), size);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(settings.size() + 16), settings + QByteArray(16, '\0'));
}

// ---------------------------------------------------------------------------
// A writer killed at any moment leaves the old file or the new one, whole.

// The file as generation `g` writes it; the generation's line comes first
// and the filler makes every rewrite take a while.
QByteArray Generation(qint64 g)
{
    QByteArray out = "[System]\r\nGeneration=" + QByteArray::number(g) + "\r\n";
    for (int i = 0; i < 3000; ++i)
        out += "[Filler" + QByteArray::number(i) + "]\r\nText=" + QByteArray(40, static_cast<char>('a' + i % 26)) + "\r\n";
    return out;
}

// The generation a whole file holds; -1 when the file is anything else.
qint64 WholeGeneration(const QByteArray& bytes)
{
    const std::optional<QString> stored = IniFile(bytes).value(QStringLiteral("System"), QStringLiteral("Generation"));
    if (!stored)
        return -1;
    bool ok = false;
    const qint64 g = stored->toLongLong(&ok);
    return ok && bytes == Generation(g) ? g : -1;
}

TEST(SettingsFaults, WriterKilledMidWriteLeavesTheOldOrTheNewFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Kavrito2/Kavrito.ini");
    QDir().mkpath(dir.path() + QStringLiteral("/Kavrito2"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Generation(0));
    }
    // Kill times spread over a few rewrites as this machine does them (a
    // sanitizer build or a loaded machine is many times slower).
    qint64 rewriteUs = 0;
    {
        SettingsFile probe(nullptr, dir.path());
        QElapsedTimer t;
        t.start();
        probe.WriteIniValue(QStringLiteral("System"), QStringLiteral("Generation"), 0);
        rewriteUs = std::max<qint64>(t.nsecsElapsed() / 1000, 100);
    }
    std::mt19937 random(11);
    qint64 last = 0;
    int advanced = 0;
    int rounds = 0;
    QElapsedTimer clock;
    clock.start();
    // At least 40 kills, and on until the writer got through a few times (a
    // loaded machine may give it little time), within a minute.
    while (rounds < 40 || (advanced < 5 && clock.elapsed() < 60000)) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The writer: one generation after the other, as fast as it can.
            ::close(ready[0]);
            SettingsFile settings(nullptr, dir.path());
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            for (;;) {
                const int g = settings.readInt(QStringLiteral("System"), QStringLiteral("Generation"), 0);
                settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("Generation"), g + 1);
            }
        }
        ::close(ready[1]);
        char go = 0;
        (void)!::read(ready[0], &go, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<qint64>(0, 4 * rewriteUs)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const qint64 g = WholeGeneration(ReadAll(path));
        ASSERT_GE(g, last) << "round " << rounds << ": the file is not a whole generation or went back";
        advanced += g > last;
        last = g;
        ++rounds;
    }
    // The writer got through now and then; otherwise nothing was tested.
    EXPECT_GT(advanced, 0);
    // A killed rewrite may leave its temporary file behind; it is never
    // taken for the settings.
    const QStringList leftovers = QDir(dir.path() + QStringLiteral("/Kavrito2"))
                                      .entryList({QStringLiteral("Kavrito.ini.*")}, QDir::Files);
    std::printf("%d kills, %d new generations (last %lld), %lld temporary files left behind\n", rounds, advanced,
                static_cast<long long>(last), static_cast<long long>(leftovers.size()));

    // The next start reads it and writes on.
    RecordingBox box;
    SettingsFile settings(&box, dir.path());
    EXPECT_EQ(settings.readInt(QStringLiteral("System"), QStringLiteral("Generation"), -1), last);
    settings.WriteIniValue(QStringLiteral("System"), QStringLiteral("Generation"), static_cast<int>(last + 1));
    EXPECT_EQ(ReadAll(path), Generation(last + 1));
    EXPECT_TRUE(box.Messages.isEmpty());
}

}  // namespace
