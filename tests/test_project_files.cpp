// Project files as they come from the disk: in UTF-16 or with a byte order
// mark, and far larger than their tools write. The resolvers read a line at
// a time and refuse what is beyond the bounds, in little memory.

#include "Errors.h"
#include "TestSupport.h"
#include "projects/ProjectKinds.h"
#include "projects/ProjectResolvers.h"
#include "projects/TextLines.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr qint64 kMiB = qint64{1024} * 1024;

enum class Coding { Utf8, Utf8Bom, Utf16LE, Utf16LEBom, Utf16BE, Utf16BEBom };

QByteArray Encode(const QString& text, Coding coding)
{
    switch (coding) {
    case Coding::Utf8:
        return text.toUtf8();
    case Coding::Utf8Bom:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case Coding::Utf16LE:
    case Coding::Utf16LEBom: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        const QByteArray bytes = encoder(text);
        return coding == Coding::Utf16LEBom ? "\xFF\xFE" + bytes : bytes;
    }
    case Coding::Utf16BE:
    case Coding::Utf16BEBom: {
        QStringEncoder encoder(QStringConverter::Utf16BE);
        const QByteArray bytes = encoder(text);
        return coding == Coding::Utf16BEBom ? "\xFE\xFF" + bytes : bytes;
    }
    }
    return {};
}

const Coding kCodings[] = {Coding::Utf8, Coding::Utf8Bom, Coding::Utf16LE, Coding::Utf16LEBom, Coding::Utf16BE,
                           Coding::Utf16BEBom};

// A file of `content` followed by `zeros` zero bytes that take no disk space.
QString WriteSparse(const QTemporaryDir& dir, const QString& name, const QByteArray& content, qint64 zeros = 0)
{
    QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
    if (zeros > 0) {
        EXPECT_TRUE(f.resize(content.size() + zeros));
    }
    return path;
}

// Lines of the same length up to `bytes` bytes, then `tail`.
QByteArray Filler(qint64 bytes, const QByteArray& tail)
{
    const QByteArray line = "    <Compile Include=\"src/a_file_in_the_project.c\"><SubType>compile</SubType></Compile>\r\n";
    QByteArray out;
    out.reserve(bytes);
    while (out.size() + line.size() + tail.size() <= bytes)
        out += line;
    out += QByteArray(bytes - out.size() - tail.size(), ' ');
    return out + tail;
}

QStringList ReaderLines(const QString& path, TextLineReader::Limits limits, TextLineReader::Read& last)
{
    TextLineReader reader(path, limits);
    QStringList lines;
    QString line;
    while ((last = reader.next(line)) == TextLineReader::Read::Line)
        lines << line;
    return lines;
}

// ---------------------------------------------------------------- the reader

// Every encoding, with line ends on both sides of where the reader's reads
// of the file end (lines around 32 Ki and 64 Ki units cross them), splits
// like the whole text.
TEST(TextLineReader, EveryEncodingSplitsLikeTheWholeText)
{
    QTemporaryDir dir;
    QString text = QStringLiteral("M\u00FCller \U0001F600\r\n\r\rsecond\n");
    for (const int units : {32760, 32765, 32766, 32767, 32768, 65533, 65534, 65535, 65536, 65537}) {
        text += QString(units - text.size() % 65536, u'a');
        text += QStringLiteral("\r\n\u00E4\U0001F600\r");
    }
    text += QStringLiteral("\nlast without an end");
    for (const Coding coding : kCodings) {
        SCOPED_TRACE(static_cast<int>(coding));
        const QString path = WriteSparse(dir, QStringLiteral("t.txt"), Encode(text, coding));
        TextLineReader::Read last = TextLineReader::Read::Line;
        EXPECT_EQ(ReaderLines(path, {}, last), SplitTextLines(text));
        EXPECT_EQ(last, TextLineReader::Read::End);
        EXPECT_EQ(ReadTextLines(path), SplitTextLines(text));
    }
}

TEST(TextLineReader, BoundsStopTheReaderAtTheFirstLineBeyondThem)
{
    struct Case {
        const char* Name;
        QByteArray Content;
        QStringList Lines;  // read before it stops
        TextLineReader::Read Last;
    };
    const QByteArray ten(10, 'x');
    const Case cases[] = {
        {"every line at the bound", ten + "\r\n" + ten + "\n" + ten, {ten, ten, ten}, TextLineReader::Read::End},
        {"the second line beyond it", ten + "\r\n" + ten + "y\r\n" + ten, {ten}, TextLineReader::Read::LineTooLong},
        {"the last line beyond it, without an end", "a\n" + ten + "y", {"a"}, TextLineReader::Read::LineTooLong},
        {"a UTF-16 line of five units", Encode(QStringLiteral("xxxxx\n"), Coding::Utf16LEBom), {"xxxxx"},
         TextLineReader::Read::End},
        {"a UTF-16 line of six units", Encode(QStringLiteral("xxxxxx\n"), Coding::Utf16BE), {},
         TextLineReader::Read::LineTooLong},
        {"a file at the bound", QByteArray("123456789\n").repeated(10), QStringList(10, QStringLiteral("123456789")),
         TextLineReader::Read::End},
        {"a file beyond the bound", "a\n" + QByteArray(99, '\n'), {}, TextLineReader::Read::FileTooLarge},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = WriteSparse(dir, QStringLiteral("t.txt"), c.Content);
        TextLineReader::Read last = TextLineReader::Read::Line;
        EXPECT_EQ(ReaderLines(path, {.FileBytes = 100, .LineBytes = 10}, last), c.Lines);
        EXPECT_EQ(last, c.Last);
    }

    // A reader that stopped stays stopped.
    const QString path = WriteSparse(dir, QStringLiteral("t.txt"), ten + "y\r\nshort\r\n");
    TextLineReader reader(path, {.FileBytes = 100, .LineBytes = 10});
    QString line;
    EXPECT_EQ(reader.next(line), TextLineReader::Read::LineTooLong);
    EXPECT_EQ(reader.next(line), TextLineReader::Read::LineTooLong);
    EXPECT_TRUE(line.isEmpty());
    EXPECT_THROW(TextLineReader(dir.filePath(QStringLiteral("missing.txt")), {}), FileError);
}

// --------------------------------------------------------------- resolvers

const QString kProject = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<Project>\r\n  <PropertyGroup>\r\n"
                                        "    <avrdevice>ATmega128A</avrdevice>\r\n  </PropertyGroup>\r\n</Project>\r\n");
const QString kBascom = QStringLiteral("' Gr\u00FC\u00DFe\r\n$regfile = \"m128def.dat\"\r\nEnd\r\n");

struct FileCase {
    const char* Name;
    ProjectKind Kind;
    QString File;
    QByteArray Content;
    qint64 Zeros;     // sparse zero bytes after the content
    QString Failure;  // the red line; empty: resolved
};

TEST(ProjectFiles, EncodingsAndBoundsAsTheResolversTakeThem)
{
    const QString atmel = QStringLiteral("AtmelStudio Project File");
    const QByteArray mark = "<avrdevice>ATmega128A</avrdevice>\r\n";
    std::vector<FileCase> cases;
    for (const Coding coding : kCodings) {
        cases.push_back({"atmel", ProjectKind::AtmelStudio, QStringLiteral("Blink.cproj"), Encode(kProject, coding), 0, {}});
        cases.push_back({"bascom", ProjectKind::Bascom, QStringLiteral("clock.bas"), Encode(kBascom, coding), 0, {}});
        cases.push_back({"atmel without the element", ProjectKind::AtmelStudio, QStringLiteral("Blink.cproj"),
                         Encode(QStringLiteral("<Project>\r\n<AvrDevice/>\r\n</Project>\r\n"), coding), 0,
                         QStringLiteral("No AtmelStudio Project File")});
    }
    const std::vector<FileCase> bounds = {
        {"atmel of 16 MiB", ProjectKind::AtmelStudio, QStringLiteral("Big.cproj"), Filler(16 * kMiB, mark), 0, {}},
        {"atmel of 16 MiB and a byte", ProjectKind::AtmelStudio, QStringLiteral("Big.cproj"),
         Filler(16 * kMiB + 1, mark), 0, atmel + QStringLiteral(" is larger than 16 MiB")},
        {"atmel line of 1 MiB", ProjectKind::AtmelStudio, QStringLiteral("Long.cproj"),
         QByteArray(kMiB - mark.size() + 2, ' ') + mark, 0, {}},
        {"atmel line of 1 MiB and a byte", ProjectKind::AtmelStudio, QStringLiteral("Long.cproj"),
         QByteArray(kMiB - mark.size() + 3, ' ') + mark, 0, atmel + QStringLiteral(" has a line longer than 1 MiB")},
        {"atmel of zeros", ProjectKind::AtmelStudio, QStringLiteral("Zeros.cproj"), {}, 4 * kMiB,
         atmel + QStringLiteral(" has a line longer than 1 MiB")},
        {"bascom of zeros", ProjectKind::Bascom, QStringLiteral("zeros.bas"), {}, 17 * kMiB,
         QStringLiteral("Bascom File is larger than 16 MiB")},
        {"bascom line of zeros", ProjectKind::Bascom, QStringLiteral("zeros.bas"), "' a program\r\n", 2 * kMiB,
         QStringLiteral("Bascom File has a line longer than 1 MiB")},
        {"luna of zeros", ProjectKind::Luna, QStringLiteral("zeros.luna"), {}, 17 * kMiB,
         QStringLiteral("Luna File is larger than 16 MiB")},
        {"luna first line of zeros", ProjectKind::Luna, QStringLiteral("zeros.luna"), {}, 2 * kMiB,
         QStringLiteral("Luna File has a line longer than 1 MiB")},
        {"luna with long lines after the first", ProjectKind::Luna, QStringLiteral("long.luna"), "avr.device = m128\n",
         2 * kMiB, {}},
    };
    cases.insert(cases.end(), bounds.begin(), bounds.end());
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = WriteSparse(dir, c.File, c.Content, c.Zeros);
        RecordedSession rs;
        rs.S.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("earlier report"));
        QString flash = QStringLiteral("old"), eeprom = QStringLiteral("old");
        const bool ok = KindInfo(c.Kind).Resolve(rs.S, path, 1, flash, eeprom);
        if (c.Failure.isEmpty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(rs.Main.Entries.empty()) << rs.Main.lines().join('\n').toStdString();
            EXPECT_TRUE(flash.endsWith(QStringLiteral(".hex"))) << flash.toStdString();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rs.Main.Entries, (std::vector<LogEntry>{{fsNone, LogColor::Red, 0, c.Failure, true}}));
            EXPECT_TRUE(flash.isEmpty());
            EXPECT_TRUE(eeprom.isEmpty());
        }
    }
}

// --------------------------------------------------- under a memory limit

// kavrito-cli checks the images of large project files in an address space
// of 128 MiB (it starts in about 60): a reader that held a 15 MiB file
// whole, as text and as a list of lines, would not get through.
TEST(ProjectFiles, LargeProjectsResolveInLittleMemory)
{
    QTemporaryDir dir;
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config")), QStringLiteral("LC_ALL=C")};
    const QByteArray hex = MakeHex(QByteArray(64, '\x5A'), 0);
    for (const char* image : {"work/Release/Big.hex", "work/Release/Big.eep", "work/clock.hex", "work/clock.eep"})
        WriteSparse(dir, QLatin1String(image), hex);

    struct Case {
        const char* Name;
        QString File;
        QByteArray Content;
        qint64 Zeros;
        int Exit;
        const char* Line;  // in standard output
    };
    const Case cases[] = {
        {"atmel of 15 MiB", QStringLiteral("work/Big.cproj"), Filler(15 * kMiB, "<avrdevice>ATmega128A</avrdevice>\r\n"),
         0, 0, "READ FLASH HEX FILE"},
        {"bascom of 15 MiB", QStringLiteral("work/clock.bas"), Filler(15 * kMiB, "$regfile = \"m128def.dat\"\r\n"), 0,
         0, "READ FLASH HEX FILE"},
        {"atmel of 100 MiB", QStringLiteral("zeros/Big.cproj"), {}, 100 * kMiB, 1,
         "AtmelStudio Project File is larger than 16 MiB"},
        {"atmel of 12 MiB in one line", QStringLiteral("zeros/Long.cproj"), {}, 12 * kMiB, 1,
         "AtmelStudio Project File has a line longer than 1 MiB"},
        {"luna of 100 MiB", QStringLiteral("zeros/led.luna"), {}, 100 * kMiB, 1, "Luna File is larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString project = WriteSparse(dir, c.File, c.Content, c.Zeros);
        const QStringList command = InAddressSpace(128 * kMiB, QStringLiteral(KAVRITO_CLI_PATH),
                                             {QStringLiteral("check"), QStringLiteral("--project"), project});
        if (command.isEmpty())
            GTEST_SKIP() << "needs prlimit (util-linux)";
        const ProcessResult r = RunProcess(command.first(), command.mid(1), 60000, env);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.Out).split(QLatin1Char('\n')).contains(QLatin1String(c.Line)))
            << r.Out.toStdString() << r.Err.toStdString();
        QFile::remove(project);
    }
}

}  // namespace
