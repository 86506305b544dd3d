// kavrito-cli's read jobs and the files they write, against the virtual
// board: a blank memory, a file that cannot be made, a full file system,
// standard output.

#include "BoardHarness.h"
#include "SmallFileSystem.h"
#include "memory/MemoryBuffers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <optional>

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

struct ReadRig {
    explicit ReadRig(BoardOptions options = BoardFor(0)) : Board(options)
    {
        QString error;
        EXPECT_TRUE(Board.start(&error)) << error.toStdString();
        // Settings of their own, so that no stored port or target leaks in.
        Env << QStringLiteral("XDG_CONFIG_HOME=") + Dir.filePath(QStringLiteral("config"))
            << QStringLiteral("HOME=") + Dir.path();
    }
    ~ReadRig() { Board.stop(); }
    ReadRig(const ReadRig&) = delete;
    ReadRig& operator=(const ReadRig&) = delete;

    ProcessResult run(const QStringList& args)
    {
        return RunProcess(kCli,
                          QStringList{QStringLiteral("--target"), QString::number(Board.options().TargetRow),
                                      QStringLiteral("--port"), Board.devicePath()} +
                              args,
                          60000, Env);
    }
    QString path(const QString& name) const { return Dir.filePath(name); }

    VirtualBoard Board;
    QTemporaryDir Dir;
    QStringList Env;
};

QStringList Lines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

QString LastLine(const QByteArray& out)
{
    const QStringList lines = Lines(out);
    return lines.isEmpty() ? QString() : lines.back();
}

QByteArray Content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A read of an erased memory writes a file that loads back and verifies
// against the same board; the transcript says it holds the first page.
TEST(CliRead, BlankMemoryGivesAFileThatLoadsBackAndVerifies)
{
    const struct {
        const char* Read;
        const char* Verify;
        const char* Image; // check's option for the file
        bool All;
        int DataRecords;
        const char* Note;  // the line before the success line, or empty
    } cases[] = {
        {"read-flash", "verify-flash", "--flash", false, 256 / 16,
         "Flash Memory reads blank (all 0xFF): the file holds its first page, so that it loads back; --all writes every page."},
        {"read-eeprom", "verify-eeprom", "--eeprom", false, 1,
         "Eeprom Memory reads blank (all 0xFF): the file holds its first page, so that it loads back; --all writes every page."},
        {"read-eeprom", "verify-eeprom", "--eeprom", true, 4096 / 16, ""},
    };
    ReadRig rig; // CORVEX-A: 256-byte flash pages, 8-byte EEPROM pages, 4 KiB EEPROM
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1%2").arg(QLatin1String(c.Read), c.All ? QStringLiteral(" --all") : QString()).toStdString());
        const QString file = rig.path(QStringLiteral("blank.hex"));
        QStringList args{QLatin1String(c.Read), file};
        if (c.All)
            args << QStringLiteral("--all");
        const ProcessResult read = rig.run(args);
        EXPECT_EQ(read.ExitCode, 0) << read.Err.toStdString();
        const QStringList lines = Lines(read.Out);
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines.back().endsWith(QLatin1String(" was successful.")));
        EXPECT_EQ(lines.at(lines.size() - 2), *c.Note ? QString::fromLatin1(c.Note) : QString());
        const QByteArray text = Content(file);
        EXPECT_EQ(text.count("\r\n") - 1, c.DataRecords) << text.left(200).constData(); // and the end record
        EXPECT_TRUE(text.endsWith(":00000001FF\r\n"));

        const ProcessResult check = rig.run({QStringLiteral("check"), QLatin1String(c.Image), file});
        EXPECT_EQ(check.ExitCode, 0) << check.Out.toStdString() << check.Err.toStdString();
        const ProcessResult verify = rig.run({QLatin1String(c.Verify), file});
        EXPECT_EQ(verify.ExitCode, 0) << verify.Out.toStdString() << verify.Err.toStdString();
        EXPECT_TRUE(LastLine(verify.Out).startsWith(QLatin1String("Verifying"))) << verify.Out.toStdString();
    }
}

// A file that cannot be made stops the read before the board is connected:
// nothing is read, no success is claimed, the system's reason is given.
TEST(CliRead, OutputThatCannotBeMadeIsRefusedBeforeTheBoard)
{
    ReadRig rig;
    QDir().mkpath(rig.path(QStringLiteral("folder")));
    const struct {
        QString File;
        const char* Reason;
    } cases[] = {
        {rig.path(QStringLiteral("folder")), "it is a directory"},
        {rig.path(QStringLiteral("missing/x.hex")), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        const ProcessResult r = rig.run({QStringLiteral("read-flash"), c.File});
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_FALSE(r.Out.contains("was successful")) << r.Out.toStdString();
        EXPECT_FALSE(r.Out.contains("READ FLASH MEMORY")) << r.Out.toStdString();
        EXPECT_EQ(LastLine(r.Err), QStringLiteral("kavrito-cli: read-flash on %1: cannot write %2: %3")
                                       .arg(rig.Board.devicePath(), c.File, QLatin1String(c.Reason)));
    }
    EXPECT_TRUE(QFileInfo(rig.path(QStringLiteral("folder"))).isDir());
    EXPECT_TRUE(rig.Board.frames().empty());
}

// A full file system: found before the board is connected when not even a
// byte fits; found at the write when the image does not fit (a write that
// stays in the file's buffer fails only at its flush). Either way no success
// is claimed and no file, empty or partial, is left.
TEST(CliRead, FullFileSystemIsNamedAndLeavesNoFile)
{
    const struct {
        const char* Name;
        int Free;       // bytes left
        bool Connects;  // the board is read
    } cases[] = {
        {"nothing left", 0, false},
        {"one page left, an image of three", 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        BoardOptions o = BoardFor(0);
        o.PatternFill = true; // no blank pages: 4 KiB of EEPROM give 11.5 KB of text
        ReadRig rig(o);
        const SmallFileSystem small(rig.path(QStringLiteral("small")));
        if (!small.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        ASSERT_TRUE(small.fill(c.Free));
        const QString file = rig.path(QStringLiteral("small/eeprom.hex"));
        const ProcessResult r = rig.run({QStringLiteral("read-eeprom"), file, QStringLiteral("--all")});
        EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString();
        EXPECT_FALSE(r.Out.contains("was successful")) << r.Out.toStdString();
        EXPECT_EQ(r.Out.contains("Read Eeprom Memory ... OK"), c.Connects) << r.Out.toStdString();
        EXPECT_EQ(rig.Board.frames().empty(), !c.Connects);
        EXPECT_EQ(LastLine(r.Err), QStringLiteral("kavrito-cli: read-eeprom on %1: cannot write %2: No space left on device")
                                       .arg(rig.Board.devicePath(), file));
        EXPECT_EQ(small.files(), QStringList{QStringLiteral("fill")});
    }
}

// A device or a pipe is written as it is, never replaced by a plain file: a
// FIFO's reader gets the image, and the FIFO stays one.
TEST(CliRead, PipeIsWrittenAsItIs)
{
    BoardOptions o = BoardFor(0);
    o.PatternFill = true;
    ReadRig rig(o);
    const QString fifo = rig.path(QStringLiteral("image.fifo"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
    QProcess reader;
    reader.start(QStringLiteral("cat"), {fifo});
    ASSERT_TRUE(reader.waitForStarted());
    const ProcessResult r = rig.run({QStringLiteral("read-eeprom"), fifo});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    if (!reader.waitForFinished(20000)) {
        reader.kill();
        reader.waitForFinished();
    }
    const QByteArray image = reader.readAllStandardOutput();
    EXPECT_TRUE(image.endsWith(":00000001FF\r\n")) << image.right(100).constData();
    EXPECT_EQ(image.count(":10"), 4096 / 16);
    EXPECT_TRUE(QFileInfo(fifo).exists());
    EXPECT_FALSE(QFileInfo(fifo).isFile());
}

// "-": the image alone on standard output, the transcript on standard error.
TEST(CliRead, DashIsStandardOutput)
{
    BoardOptions o = BoardFor(0);
    o.PatternFill = true;
    ReadRig rig(o);
    // kavrito-cli works in this process's folder.
    const bool dashBefore = QFile::exists(QStringLiteral("-"));
    const ProcessResult r = rig.run({QStringLiteral("read-eeprom"), QStringLiteral("-")});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.startsWith(":10000000")) << r.Out.left(100).constData();
    EXPECT_TRUE(r.Out.endsWith(":00000001FF\r\n"));
    EXPECT_EQ(r.Out.count(":10"), 4096 / 16);
    EXPECT_EQ(LastLine(r.Err), QStringLiteral("Reading Eeprom Memory was successful."));
    EXPECT_EQ(QFile::exists(QStringLiteral("-")), dashBefore);

    // It loads back as what the board holds.
    QTemporaryDir dir;
    RecordedSession back(0);
    back.S.EepromFile = WriteFile(dir, QStringLiteral("back.eep"), r.Out);
    LoadMemoryFiles(back.S, false, true);
    QByteArray read(4096, '\0');
    ASSERT_TRUE(back.S.EepromBuffer.getBytesByAdress(reinterpret_cast<uint8_t*>(read.data()), read.size(), 0));
    EXPECT_EQ(read, rig.Board.eeprom());

    const ProcessResult json = rig.run({QStringLiteral("--json"), QStringLiteral("read-eeprom"), QStringLiteral("-")});
    EXPECT_EQ(json.ExitCode, 2);
    EXPECT_TRUE(json.Err.contains("standard output carries the image; leave out --json")) << json.Err.toStdString();
}

}  // namespace
