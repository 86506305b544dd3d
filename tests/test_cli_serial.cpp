// kavrito-cli's serial numbers as one pool that several programs draw from
// at once: through the file, a link and a relative path; a program killed
// while it holds a number; a state file that cannot be written, before the
// first board and after a verified one; a next number that does not fit;
// and --serial over bytes the EEPROM image sets.

#include "CliBench.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

const QString kDraw = QStringLiteral(SERIAL_POOL_DRAW_PATH);

// What a state file says, read here without the program's own code.
struct PoolText {
    qint64 Next = -1;
    QSet<qint64> Free;
    QMap<qint64, QString> Held;
};

PoolText ReadPool(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    PoolText pool;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QStringList values = line.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (line.startsWith(QLatin1String("next=")))
            pool.Next = line.mid(5).toLongLong();
        for (const QString& v : values) {
            if (line.startsWith(QLatin1String("free=")))
                pool.Free.insert(v.toLongLong());
            else if (line.startsWith(QLatin1String("held=")))
                pool.Held.insert(v.section(QLatin1Char('@'), 0, 0).toLongLong(), v.section(QLatin1Char('@'), 1));
        }
    }
    return pool;
}

// Every number from `first` to the file's next is used by exactly one board
// or free; none is held.
void ExpectAccountedFor(const QString& file, qint64 first, const QSet<qint64>& used)
{
    const PoolText pool = ReadPool(file);
    EXPECT_TRUE(pool.Held.isEmpty()) << pool.Held.size();
    ASSERT_FALSE(used.isEmpty());
    EXPECT_EQ(pool.Next, *std::max_element(used.begin(), used.end()) + 1);
    QList<qint64> wrong; // neither used nor free, or both
    for (qint64 n = first; n < pool.Next; ++n) {
        if (used.contains(n) == pool.Free.contains(n))
            wrong << n;
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " numbers, the first " << wrong.value(0);
}

// Root passes every permission check: the child gives up the capabilities
// that let it, so that a read-only file or folder is read-only to it as to
// anyone else. A normal user has none to give up.
void ObeyFilePermissions()
{
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

void SetMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Whether a read-only folder stops a program started with
// ObeyFilePermissions here (a sandbox may let it through all the same).
bool ReadOnlyFolderHolds(const QString& dir)
{
    SetMode(dir, 0555);
    QProcess p;
    p.setChildProcessModifier(ObeyFilePermissions);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo x > \"$0/probe\""), dir});
    p.waitForFinished(10000);
    SetMode(dir, 0755);
    return p.exitCode() != 0 && !QFile::exists(dir + QStringLiteral("/probe"));
}

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.toUtf8());
}

QString LastLine(const QByteArray& text)
{
    const QStringList lines = Lines(text);
    return lines.isEmpty() ? QString() : lines.back();
}

TEST(CliSerial, EightProgramsDrawAThousandNumbersThroughTheFileALinkAndARelativePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("pool")));
    const QString file = dir.filePath(QStringLiteral("pool/numbers"));
    // A link to the file that the first program to start makes.
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link"))));
    const QStringList names{file, dir.filePath(QStringLiteral("link")), QStringLiteral("pool/numbers")};
    std::vector<std::unique_ptr<QProcess>> draws;
    for (int i = 0; i < 8; ++i) {
        draws.push_back(std::make_unique<QProcess>());
        draws.back()->setWorkingDirectory(dir.path()); // where the relative path starts
        draws.back()->start(kDraw, {names[i % 3], QStringLiteral("5000"), QStringLiteral("125"), QString::number(i + 1)});
    }
    QSet<qint64> used;
    int count = 0;
    for (const std::unique_ptr<QProcess>& p : draws) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        for (const QString& line : Lines(p->readAllStandardOutput())) {
            ++count;
            used.insert(line.toLongLong());
        }
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(used.size(), 1000); // none twice
    ExpectAccountedFor(file, 5000, used);
    // The link is still a link: the writes went to the file behind it.
    EXPECT_TRUE(QFileInfo(names[1]).isSymLink());
}

TEST(CliSerial, ProgramsOnOnePoolGiveEveryVerifiedBoardANumberOfItsOwn)
{
    QTemporaryDir dir;
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(64), 0));
    const QString file = dir.filePath(QStringLiteral("numbers"));
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link"))));
    const QStringList names{file, dir.filePath(QStringLiteral("link")), QStringLiteral("numbers"), QStringLiteral("./numbers")};
    // Four programs of three boards each; each program's second board fails
    // its verify and gives its number back.
    std::vector<std::unique_ptr<VirtualBoard>> boards;
    std::vector<std::unique_ptr<LiveCli>> programs;
    for (int i = 0; i < 4; ++i) {
        QStringList ports;
        for (int k = 0; k < 3; ++k) {
            BoardOptions o = BoardFor(0);
            if (k == 1)
                o.CorruptReadAddress = 0x20;
            boards.push_back(std::make_unique<VirtualBoard>(o));
            ASSERT_TRUE(boards.back()->start());
            ports << QStringLiteral("--port") << boards.back()->devicePath();
        }
        programs.push_back(std::make_unique<LiveCli>(
            dir,
            QStringList{"--target", "0", "program-eeprom", eeprom, "--serial", "0x10:7000", "--serial-file", names[i]} + ports,
            std::function<void()>(), dir.path()));
    }
    QSet<qint64> used;
    for (int i = 0; i < 4; ++i) {
        LiveCli& cli = *programs[static_cast<size_t>(i)];
        cli.finish();
        EXPECT_EQ(cli.P.exitCode(), 1) << cli.Err.toStdString(); // one board failed
        const QStringList out = Lines(cli.Out);
        ASSERT_EQ(out.size(), 3) << cli.Out.toStdString();
        for (int k = 0; k < 3; ++k) {
            const VirtualBoard& board = *boards[static_cast<size_t>(3 * i + k)];
            const auto line = std::find_if(out.begin(), out.end(), [&](const QString& l) { return l.startsWith(board.devicePath() + ": "); });
            ASSERT_NE(line, out.end()) << cli.Out.toStdString();
            const qint64 serial = line->section(QStringLiteral("serial "), 1).section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(')')).toLongLong();
            if (k == 1) {
                EXPECT_TRUE(line->endsWith(QStringLiteral("serial %1 not used)").arg(serial))) << line->toStdString();
                continue;
            }
            EXPECT_EQ(*line, QStringLiteral("%1: OK (serial %2)").arg(board.devicePath()).arg(serial));
            EXPECT_EQ(SerialAt(board), static_cast<uint32_t>(serial));
            EXPECT_FALSE(used.contains(serial)) << "twice: " << serial;
            used.insert(serial);
        }
    }
    EXPECT_EQ(used.size(), 8);
    ExpectAccountedFor(file, 7000, used);
    for (const std::unique_ptr<VirtualBoard>& b : boards)
        b->stop();
}

TEST(CliSerial, ANumberAKilledProgramHeldStaysOutOfUseUntilAPersonGivesItBack)
{
    QTemporaryDir dir;
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
    const QString file = dir.filePath(QStringLiteral("numbers"));
    const auto args = [&](const VirtualBoard& board) {
        return QStringList{"--quiet", "--target", "0", "--port", board.devicePath(), "program-eeprom", eeprom,
                           "--serial", "0x10:300", "--serial-file", file};
    };
    {
        BoardOptions silent = BoardFor(0);
        silent.SilentAttempts = 1000000;
        VirtualBoard board(silent);
        ASSERT_TRUE(board.start());
        LiveCli cli(dir, args(board));
        ASSERT_TRUE(cli.waitFor("press Reset Button", false)) << cli.Err.toStdString();
        // 300 is written into the image and may be on its way to the board.
        EXPECT_EQ(ReadPool(file).Held.value(300), QStringLiteral("%1:%2").arg(QSysInfo::machineHostName()).arg(cli.P.processId()));
        ::kill(static_cast<pid_t>(cli.P.processId()), SIGKILL);
        cli.finish();
        board.stop();
    }
    VirtualBoard next(BoardFor(0));
    ASSERT_TRUE(next.start());
    const ProcessResult r = RunProcess(kCli, args(next), 60000, OwnEnvironment(dir));
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "serial 301\n");
    EXPECT_EQ(SerialAt(next), 301u);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("kavrito-cli: serial numbers 300 stay out of use: a kavrito-cli on this machine that "
                                              "held them has ended, and a board may carry them (to give them back, move them "
                                              "from held= to free= in %1)\n")
                                   .arg(file)
                                   .toUtf8()))
        << r.Err.toStdString();
    EXPECT_TRUE(ReadPool(file).Held.contains(300));
    next.stop();

    // Moved from held= to free= by hand, it is the next board's.
    QString text = ReadText(file);
    text.replace(QRegularExpression(QStringLiteral("held=.*\\n")), QString()).replace(QStringLiteral("free=\n"), QStringLiteral("free=300\n"));
    WriteText(file, text);
    VirtualBoard last(BoardFor(0));
    ASSERT_TRUE(last.start());
    const ProcessResult again = RunProcess(kCli, args(last), 60000, OwnEnvironment(dir));
    EXPECT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    EXPECT_EQ(again.Out, "serial 300\n");
    EXPECT_FALSE(again.Err.contains("stay out of use")) << again.Err.toStdString();
    last.stop();
}

TEST(CliSerial, AStateFileThatCannotBeWrittenStopsTheBenchBeforeTheFirstBoard)
{
    struct Case {
        const char* Name;
        bool ReadOnlyFile;
        bool ReadOnlyFolder;
        bool FileThere;
        bool FolderUnderAFile; // the folder's path runs through a plain file
        const char* Says;      // {FILE}: the state file
    };
    const Case cases[] = {
        {"a read-only state file", true, false, true, false, "cannot open {FILE} for writing: Permission denied"},
        {"a read-only folder", false, true, true, false, "cannot write {FILE}: Permission denied"},
        {"a read-only folder without the file", false, true, false, false, "cannot write {FILE}: Permission denied"},
        {"a folder that cannot be made", false, false, false, true, "cannot make the folder {DIR}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
        const QString folder = dir.filePath(c.FolderUnderAFile ? QStringLiteral("plain/pool") : QStringLiteral("pool"));
        if (c.FolderUnderAFile)
            WriteText(dir.filePath(QStringLiteral("plain")), QStringLiteral("a file, not a folder\n"));
        else
            ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/numbers");
        if (c.FileThere)
            WriteText(file, QStringLiteral("next=2000\nfree=\n"));
        if ((c.ReadOnlyFile || c.ReadOnlyFolder) && !ReadOnlyFolderHolds(folder)) {
            std::printf("skipped '%s': read-only does not hold for this user here\n", c.Name);
            continue;
        }
        if (c.ReadOnlyFile)
            SetMode(file, 0444);
        if (c.ReadOnlyFolder)
            SetMode(folder, 0555);
        VirtualBoard board(BoardFor(0));
        ASSERT_TRUE(board.start());
        LiveCli cli(dir, {"--json", "--target", "0", "--port", board.devicePath(), "program-eeprom", eeprom, "--serial", "0x10:2000",
                          "--serial-file", file},
                    ObeyFilePermissions);
        cli.finish();
        if (c.ReadOnlyFolder)
            SetMode(folder, 0755);
        EXPECT_EQ(cli.P.exitCode(), 1);
        const QString says = QString::fromUtf8(c.Says).replace(QStringLiteral("{FILE}"), file).replace(QStringLiteral("{DIR}"), folder);
        // No "ok": one failed record, and no board was run.
        const QStringList out = Lines(cli.Out);
        ASSERT_EQ(out.size(), 1) << cli.Out.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(out.front().toUtf8()).object();
        EXPECT_EQ(record.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        EXPECT_EQ(record.value(QStringLiteral("reason")).toString(), says);
        EXPECT_EQ(LastLine(cli.Err), QStringLiteral("kavrito-cli: program-eeprom on %1: ").arg(board.devicePath()) + says)
            << cli.Err.toStdString();
        EXPECT_EQ(board.countFrames('S'), 0); // never asked for
        if (c.FileThere) {
            EXPECT_EQ(ReadText(file), QStringLiteral("next=2000\nfree=\n"));
        }
        board.stop();
    }
}

TEST(CliSerial, AVerifiedBoardWhoseNumberCannotBeRecordedFailsAndTheNumberIsNotGivenAgain)
{
    QTemporaryDir dir;
    const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
    const QString folder = dir.filePath(QStringLiteral("pool"));
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!ReadOnlyFolderHolds(folder))
        GTEST_SKIP() << "read-only does not hold for this user here";
    const QString file = folder + QStringLiteral("/numbers");
    WriteText(file, QStringLiteral("next=2000\nfree=\n"));
    // The board sits in its application until the test resets it: the
    // folder turns read-only between the number's take and its record.
    BoardOptions o = BoardFor(0);
    o.WaitForReset = true;
    VirtualBoard board(o);
    ASSERT_TRUE(board.start());
    LiveCli cli(dir, {"--json", "--target", "0", "--port", board.devicePath(), "program-eeprom", eeprom, "--serial", "0x10:2000",
                      "--serial-file", file},
                ObeyFilePermissions);
    ASSERT_TRUE(cli.waitFor("press Reset Button", false)) << cli.Err.toStdString();
    SetMode(folder, 0555);
    board.pulseReset();
    cli.finish();
    SetMode(folder, 0755);
    EXPECT_EQ(cli.P.exitCode(), 1);
    ASSERT_EQ(Lines(cli.Out).size(), 1) << cli.Out.toStdString();
    const QJsonObject j = JsonLine(Lines(cli.Out)[0]);
    EXPECT_EQ(j.value("result").toString(), "failed");
    EXPECT_EQ(j.value("reason").toString(), QStringLiteral("cannot write %1: Permission denied").arg(file));
    EXPECT_EQ(j.value("serial").toInteger(), 2000);
    EXPECT_EQ(LastLine(cli.Err), QStringLiteral("kavrito-cli: program-eeprom on %1: cannot write %2: Permission denied (serial 2000 not recorded)")
                                     .arg(board.devicePath(), file))
        << cli.Err.toStdString();
    EXPECT_EQ(SerialAt(board), 2000u); // verified on the board all the same
    board.stop();

    // The next program gives 2000 to no board.
    VirtualBoard next(BoardFor(0));
    ASSERT_TRUE(next.start());
    const ProcessResult r = RunProcess(kCli, {"--quiet", "--target", "0", "--port", next.devicePath(), "program-eeprom", eeprom,
                                              "--serial", "0x10:2000", "--serial-file", file},
                                       60000, OwnEnvironment(dir));
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "serial 2001\n");
    EXPECT_TRUE(r.Err.contains("serial numbers 2000 stay out of use")) << r.Err.toStdString();
    next.stop();
}

TEST(CliSerial, AFolderThatTurnsReadOnlyBetweenBoardsEndsTheBenchBeforeTheNextBoard)
{
    BenchPort bench;
    const QString eeprom = WriteFile(bench.Dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
    const QString folder = bench.Dir.filePath(QStringLiteral("pool"));
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!ReadOnlyFolderHolds(folder))
        GTEST_SKIP() << "read-only does not hold for this user here";
    const QString file = folder + QStringLiteral("/numbers");
    bench.plugIn(BoardFor(0));
    LiveCli cli(bench.Dir, {"--target", "0", "--port", bench.Port, "program-eeprom", eeprom, "--repeat", "--quiet", "--serial", "0x10:2000",
                            "--serial-file", file},
                ObeyFilePermissions);
    ASSERT_TRUE(cli.waitFor("board 1: OK (serial 2000)\n", true)) << cli.Out.toStdString() << cli.Err.toStdString();
    ASSERT_TRUE(cli.waitFor("Board 1: remove the board", false)) << cli.Err.toStdString();
    SetMode(folder, 0555);
    bench.unplug();
    ASSERT_TRUE(cli.waitFor("Board 2: connect it", false)) << cli.Err.toStdString();
    bench.plugIn(BoardFor(0));
    cli.finish();
    SetMode(folder, 0755);
    EXPECT_EQ(cli.P.exitCode(), 1);
    EXPECT_EQ(cli.Out, "board 1: OK (serial 2000)\ntotal: 1 boards, 1 OK, 0 FAILED\n");
    EXPECT_TRUE(cli.Err.contains(QStringLiteral("kavrito-cli: program-eeprom on %1: board 2: cannot write %2: Permission denied\n").arg(bench.Port, file).toUtf8()))
        << cli.Err.toStdString();
    EXPECT_EQ(bench.Boards[1]->countFrames('B'), 0); // nothing written to the second board
    EXPECT_EQ(ReadPool(file).Next, 2001);
    bench.unplug();
}

TEST(CliSerial, AStateFileWhoseNextNumberDoesNotFitStopsBeforeTheFirstBoard)
{
    struct Case {
        const char* State;
        const char* Serial;
        qint64 Gets; // -1: refused
        const char* Says;
    };
    const Case cases[] = {
        {"next=65536\nfree=\n", "0x10:1:u16le", -1, "the next serial number, 65536, does not fit in the format (65535 is the largest)"},
        {"next=100\n", "0x10:1:ascii:2", -1, "the next serial number, 100, does not fit in the format (99 is the largest)"},
        // A number given back below it still fits.
        {"next=65536\nfree=7\n", "0x10:1:u16le", 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.State);
        QTemporaryDir dir;
        const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), MakeHex(TestBytes(16), 0));
        const QString file = dir.filePath(QStringLiteral("numbers"));
        WriteText(file, QString::fromUtf8(c.State));
        VirtualBoard board(BoardFor(0));
        ASSERT_TRUE(board.start());
        const ProcessResult r = RunProcess(kCli, {"--json", "--target", "0", "--port", board.devicePath(), "program-eeprom", eeprom,
                                                  "--serial", c.Serial, "--serial-file", file},
                                           60000, OwnEnvironment(dir));
        if (c.Gets < 0) {
            EXPECT_EQ(r.ExitCode, 1);
            // One failed record, and the reason on standard error.
            EXPECT_EQ(QJsonDocument::fromJson(r.Out).object().value(QStringLiteral("result")).toString(), QStringLiteral("failed"))
                << r.Out.toStdString();
            EXPECT_EQ(LastLine(r.Err), QStringLiteral("kavrito-cli: program-eeprom on %1: %2: %3")
                                           .arg(board.devicePath(), file, QString::fromUtf8(c.Says)));
            EXPECT_EQ(board.countFrames('S'), 0);
        } else {
            EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
            EXPECT_EQ(JsonLine(Lines(r.Out).value(0)).value("serial").toInteger(), c.Gets);
        }
        board.stop();
    }
}

TEST(CliSerial, SerialOverBytesTheImageSetsWarnsOnceBeforeTheFirstBoard)
{
    struct Case {
        const char* Name;
        QByteArray Hex;
        int Ports;
        const char* Warning; // empty: none
    };
    const Case cases[] = {
        {"data all over it", MakeHex(TestBytes(64), 0), 1,
         "kavrito-cli: warning: --serial writes over 4 of the 4 bytes at 0x10 that the EEPROM image sets"},
        {"data in its second half", MakeHex(TestBytes(2), 0x12), 1,
         "kavrito-cli: warning: --serial writes over 2 of the 4 bytes at 0x10 that the EEPROM image sets"},
        {"data all over it, two ports", MakeHex(TestBytes(64), 0), 2,
         "kavrito-cli: warning: --serial writes over 4 of the 4 bytes at 0x10 that the EEPROM image sets"},
        {"data that ends before it", MakeHex(TestBytes(16), 0), 1, ""},
        {"erased bytes kept for it", MakeHex(TestBytes(16) + QByteArray(4, '\xFF') + TestBytes(8), 0), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString eeprom = WriteFile(dir, QStringLiteral("data.eep"), c.Hex);
        std::vector<std::unique_ptr<VirtualBoard>> boards;
        QStringList ports;
        for (int i = 0; i < c.Ports; ++i) {
            boards.push_back(std::make_unique<VirtualBoard>(BoardFor(0)));
            ASSERT_TRUE(boards.back()->start());
            ports << QStringLiteral("--port") << boards.back()->devicePath();
        }
        const ProcessResult r = RunProcess(kCli, QStringList{"--quiet", "--target", "0", "program-eeprom", eeprom, "--serial", "0x10:1"} + ports,
                                           60000, OwnEnvironment(dir));
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const QString warning = QString::fromUtf8(c.Warning);
        EXPECT_EQ(r.Err.count("warning:"), warning.isEmpty() ? 0 : 1) << r.Err.toStdString();
        if (!warning.isEmpty()) {
            EXPECT_EQ(Lines(r.Err).value(0), warning) << r.Err.toStdString();
        }
        for (const std::unique_ptr<VirtualBoard>& b : boards) {
            EXPECT_GE(SerialAt(*b), 1u); // programmed all the same
            b->stop();
        }
    }
}

}  // namespace
