#include "Errors.h"
#include "HomeFolder.h"
#include "TestSupport.h"
#include "projects/ProjectKinds.h"
#include "projects/ProjectResolvers.h"
#include "projects/RecentList.h"
#include "projects/TextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kNotAtmel = QStringLiteral("No AtmelStudio Project File");
// The BASCOM refusals name the file ({FILE}) and why it is none.
const QString kBascomWithoutRegfile =
    QStringLiteral("No Bascom File: {FILE} has no $regfile line (the chip's register file)");
const QString kBascomOtherExtension = QStringLiteral("No Bascom File: {FILE} does not end in .bas");
const QString kNotLuna = QStringLiteral("No Luna File");

// ---------------------------------------------------------------- text lines

TEST(TextLines, EveryLineEndingSplits)
{
    struct Case {
        QString Text;
        QStringList Lines;
    } cases[] = {
        {QStringLiteral("a\r\nb\r\n"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\rb\r"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\r\rb\n\nc"), {QStringLiteral("a"), QString(), QStringLiteral("b"), QString(), QStringLiteral("c")}},
        {QStringLiteral("a\n\r\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QString(), {}},
        {QStringLiteral("\n"), {QString()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitTextLines(c.Text), c.Lines) << c.Text.toStdString();
}

TEST(TextLines, FileWithByteOrderMarkAndUtf8)
{
    Home home;
    const QString p = home.write(QStringLiteral("p.txt"), "\xEF\xBB\xBFsketchbook.path=/M\xC3\xBCller\r\nx");
    EXPECT_EQ(ReadTextLines(p), (QStringList{QStringLiteral("sketchbook.path=/M\u00FCller"), QStringLiteral("x")}));
    EXPECT_THROW(ReadTextLines(home.path(QStringLiteral("missing.txt"))), FileError);
}

// ----------------------------------------------------------------- resolvers

// Through the kind table, as the tabs, dropped files and kavrito-cli resolve.
bool Resolve(ProjectKind kind, Session& s, const QString& path, int config, QString& flash, QString& eeprom)
{
    return KindInfo(kind).Resolve(s, path, config, flash, eeprom);
}

struct ResolverCase {
    const char* Name;
    ProjectKind Resolver;
    QString File;                       // below the home folder
    std::optional<QByteArray> Content;  // nullopt: nothing there
    int Config;
    QString Failure;                    // the red line; empty for success
    QString Flash;                      // expected, below the home folder
    QString Eeprom;
};

const QByteArray kProject = "<?xml version=\"1.0\"?>\r\n<Project>\r\n  <PropertyGroup>\r\n"
                            "    <avrdevice>ATmega128A</avrdevice>\r\n  </PropertyGroup>\r\n</Project>\r\n";

TEST(Resolvers, EveryRowAndExample)
{
    const ResolverCase cases[] = {
        // Atmel Studio
        {"atmel missing", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cproj"), std::nullopt, 1,
         QStringLiteral("AtmelStudio Project File not found!"), {}, {}},
        {"atmel release", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cproj"), kProject, 1, {},
         QStringLiteral("avr/Blink/Release/Blink.hex"), QStringLiteral("avr/Blink/Release/Blink.eep")},
        {"atmel debug", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cproj"), kProject, 0, {},
         QStringLiteral("avr/Blink/Debug/Blink.hex"), QStringLiteral("avr/Blink/Debug/Blink.eep")},
        {"atmel nothing selected", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cproj"), kProject, -1, {},
         QStringLiteral("avr/Blink/Release/Blink.hex"), QStringLiteral("avr/Blink/Release/Blink.eep")},
        {"atmel other index", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cproj"), kProject, 5, {},
         QStringLiteral("avr/Blink/Release/Blink.hex"), QStringLiteral("avr/Blink/Release/Blink.eep")},
        {"atmel asm, mark in a comment, CR lines", ProjectKind::AtmelStudio, QStringLiteral("avr/Asm/Asm.asmproj"),
         QByteArray("<Project>\r<!-- <avrdevice> -->\r</Project>"), 0, {},
         QStringLiteral("avr/Asm/Debug/Asm.hex"), QStringLiteral("avr/Asm/Debug/Asm.eep")},
        {"atmel C++ project", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink/Blink.cppproj"), kProject, 1, {},
         QStringLiteral("avr/Blink/Release/Blink.hex"), QStringLiteral("avr/Blink/Release/Blink.eep")},
        {"atmel several dots", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink.test.cproj"), kProject, 1, {},
         QStringLiteral("avr/Release/Blink.test.hex"), QStringLiteral("avr/Release/Blink.test.eep")},
        {"atmel capital extension", ProjectKind::AtmelStudio, QStringLiteral("avr/BLINK.CPROJ"), kProject, 1, kNotAtmel, {}, {}},
        {"atmel other extension", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink.cproj.bak"), kProject, 1, kNotAtmel, {}, {}},
        {"atmel no extension", ProjectKind::AtmelStudio, QStringLiteral("avr/cproj"), kProject, 1, kNotAtmel, {}, {}},
        {"atmel element in capitals", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink.cproj"),
         QByteArray("<Project>\n<AvrDevice>ATmega128A</AvrDevice>\n<avrdevice/>\n"), 1, kNotAtmel, {}, {}},
        {"atmel empty file", ProjectKind::AtmelStudio, QStringLiteral("avr/Blink.cproj"), QByteArray(), 1, kNotAtmel, {}, {}},
        {"atmel empty base name", ProjectKind::AtmelStudio, QStringLiteral("avr/.cproj"), kProject, 1, kNotAtmel, {}, {}},
        // Bascom
        {"bascom missing", ProjectKind::Bascom, QStringLiteral("Avr/Clock/clock.bas"), std::nullopt, 0,
         QStringLiteral("Bascom File not found!"), {}, {}},
        {"bascom example", ProjectKind::Bascom, QStringLiteral("Avr/Clock/clock.bas"),
         QByteArray("$regfile = \"m128def.dat\"\r\n$crystal = 16000000\r\nEnd\r\n"), 0, {},
         QStringLiteral("Avr/Clock/clock.hex"), QStringLiteral("Avr/Clock/clock.eep")},
        {"bascom directive in a comment, LF lines", ProjectKind::Bascom, QStringLiteral("Avr/c.v2.bas"),
         QByteArray("' uses $regfile from the chip\nEnd\n"), 0, {}, QStringLiteral("Avr/c.v2.hex"),
         QStringLiteral("Avr/c.v2.eep")},
        {"bascom directive in a string", ProjectKind::Bascom, QStringLiteral("Avr/s.bas"),
         QByteArray("Print \"x$regfilex\""), 0, {}, QStringLiteral("Avr/s.hex"), QStringLiteral("Avr/s.eep")},
        {"bascom directive in capitals", ProjectKind::Bascom, QStringLiteral("Avr/clock.bas"),
         QByteArray("$REGFILE = \"m128def.dat\"\r\n"), 0, kBascomWithoutRegfile, {}, {}},
        {"bascom directive only in an include", ProjectKind::Bascom, QStringLiteral("Avr/clock.bas"),
         QByteArray("$include \"chip.inc\"\r\n"), 0, kBascomWithoutRegfile, {}, {}},
        {"bascom capital extension", ProjectKind::Bascom, QStringLiteral("Avr/CLOCK.BAS"),
         QByteArray("$regfile = \"m128def.dat\"\r\n"), 0, kBascomOtherExtension, {}, {}},
        // LunaAVR
        {"luna missing", ProjectKind::Luna, QStringLiteral("Avr/Led/led.luna"), std::nullopt, 0,
         QStringLiteral("Luna File not found!"), {}, {}},
        {"luna empty file", ProjectKind::Luna, QStringLiteral("Avr/Led/led.luna"), QByteArray(), 0, {},
         QStringLiteral("Avr/Led/led.hex"), QStringLiteral("Avr/Led/led.eep")},
        {"luna capital extension", ProjectKind::Luna, QStringLiteral("Avr/LED.LUNA"), QByteArray("avr.device = atmega128"), 0,
         kNotLuna, {}, {}},
        {"luna other extension", ProjectKind::Luna, QStringLiteral("Avr/led.lun"), QByteArray(), 0, kNotLuna, {}, {}},
    };
    for (const ResolverCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Home home;
        if (c.Content)
            home.write(c.File, *c.Content);
        RecordedSession rs;
        rs.S.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("earlier report"));
        QString flash = QStringLiteral("old"), eeprom = QStringLiteral("old");
        const bool ok = Resolve(c.Resolver, rs.S, Native(home.path(c.File)), c.Config, flash, eeprom);
        if (c.Failure.isEmpty()) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(rs.Main.Entries.empty());
            EXPECT_EQ(flash, Native(home.path(c.Flash)));
            EXPECT_EQ(eeprom, Native(home.path(c.Eeprom)));
        } else {
            EXPECT_FALSE(ok);
            const QString failure = QString(c.Failure).replace(QStringLiteral("{FILE}"), Native(home.path(c.File)));
            EXPECT_EQ(rs.Main.Entries, (std::vector<LogEntry>{{fsNone, LogColor::Red, 0, failure, true}}));
            EXPECT_TRUE(flash.isEmpty());
            EXPECT_TRUE(eeprom.isEmpty());
        }
        EXPECT_TRUE(rs.Debug.Entries.empty());
    }
}

TEST(Resolvers, FolderIsNoProjectFile)
{
    Home home;
    RecordedSession rs;
    QString flash, eeprom;
    EXPECT_FALSE(ResolveAtmelStudioProject(rs.S, home.mkdir(QStringLiteral("Blink.cproj")), 0, flash, eeprom));
    EXPECT_EQ(rs.Main.lines(), QStringList{QStringLiteral("AtmelStudio Project File not found!")});
    EXPECT_FALSE(ResolveLunaProject(rs.S, home.mkdir(QStringLiteral("led.luna")), flash, eeprom));
    EXPECT_EQ(rs.Main.lines(), QStringList{QStringLiteral("Luna File not found!")});
}

// Nothing can be written to the root folder, so the root case runs through
// the path arithmetic alone.
TEST(Resolvers, AtmelPathsInRootFolderGetOneSeparator)
{
    QString flash, eeprom;
    ASSERT_TRUE(AtmelStudioOutputPaths(QStringLiteral("/Blink.cproj"), 0, flash, eeprom));
    EXPECT_EQ(flash, Native(QStringLiteral("/Debug/Blink.hex")));
    EXPECT_EQ(eeprom, Native(QStringLiteral("/Debug/Blink.eep")));
    ASSERT_TRUE(AtmelStudioOutputPaths(QStringLiteral("/Blink.cproj"), 1, flash, eeprom));
    EXPECT_EQ(flash, Native(QStringLiteral("/Release/Blink.hex")));
    // A relative name stays relative rather than moving to the root.
    ASSERT_TRUE(AtmelStudioOutputPaths(QStringLiteral("Blink.cproj"), 0, flash, eeprom));
    EXPECT_EQ(flash, Native(QStringLiteral("Debug/Blink.hex")));
    EXPECT_FALSE(AtmelStudioOutputPaths(QStringLiteral("/work/.asmproj"), 0, flash, eeprom));
    EXPECT_TRUE(flash.isEmpty());
    EXPECT_EQ(FileNameExtension(QStringLiteral("/a.b/c")), QString());
    EXPECT_EQ(FileNameExtension(QStringLiteral("/a/c.d.Luna")), QStringLiteral(".Luna"));
}

// An existing file whose read fails: /proc/self/mem opens but refuses to be
// read at offset 0 (chmod would not stop a test that runs as root).
TEST(Resolvers, UnreadableFileThrowsWithLogClearedAndOutputsEmpty)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "needs /proc/self/mem";
#else
    Home home;
    struct Case {
        ProjectKind Resolver;
        QString Name;
    } cases[] = {{ProjectKind::AtmelStudio, QStringLiteral("x.cproj")},
                 {ProjectKind::Bascom, QStringLiteral("x.bas")},
                 {ProjectKind::Luna, QStringLiteral("x.luna")}};
    for (const Case& c : cases) {
        const QString link = home.path(c.Name);
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), link));
        RecordedSession rs;
        rs.S.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("earlier report"));
        QString flash = QStringLiteral("old"), eeprom = QStringLiteral("old");
        EXPECT_THROW(Resolve(c.Resolver, rs.S, link, 1, flash, eeprom), FileError) << c.Name.toStdString();
        EXPECT_TRUE(rs.Main.Entries.empty());
        EXPECT_TRUE(flash.isEmpty());
        EXPECT_TRUE(eeprom.isEmpty());
    }
#endif
}

// -------------------------------------------------------------- recent lists

TEST(RecentList, HeadFirstFiveAtMost)
{
    QStringList list;
    for (int i = 1; i <= 6; ++i)
        AddRecentEntry(list, QStringLiteral("/p/%1.hex").arg(i));
    EXPECT_EQ(list, (QStringList{"/p/6.hex", "/p/5.hex", "/p/4.hex", "/p/3.hex", "/p/2.hex"}));

    AddRecentEntry(list, QStringLiteral("/p/4.hex"));
    EXPECT_EQ(list, (QStringList{"/p/4.hex", "/p/6.hex", "/p/5.hex", "/p/3.hex", "/p/2.hex"}));

    AddRecentEntry(list, QStringLiteral("/p/4.hex")); // already at the head
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list.front(), QStringLiteral("/p/4.hex"));

    // The whole text counts, not a part of it.
    AddRecentEntry(list, QStringLiteral("/p/4.he"));
    EXPECT_EQ(list, (QStringList{"/p/4.he", "/p/4.hex", "/p/6.hex", "/p/5.hex", "/p/3.hex"}));
}

TEST(RecentList, RestoredDuplicatesAndOverlongLists)
{
    // Restoring a settings file may bring duplicates and more than five entries.
    QStringList list{"a", "b", "c", "b", "d", "e", "f"};
    AddRecentEntry(list, QStringLiteral("b"));
    EXPECT_EQ(list, (QStringList{"b", "a", "c", "b", "d"})); // the first match moves

    QStringList empty;
    AddRecentEntry(empty, QStringLiteral("x"));
    EXPECT_EQ(empty, QStringList{"x"});
}

// Paths that differ only in letter case are one entry exactly when they name
// one file. Whether the test folder folds case is found out, not assumed.
TEST(RecentList, LetterCaseFollowsTheFileSystem)
{
    Home home;
    home.write(QStringLiteral("probe"), "");
    const bool folds = QFileInfo::exists(home.path(QStringLiteral("PROBE")));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const bool usualFolds = true;
#else
    const bool usualFolds = false;
#endif
    struct Case {
        const char* Name;
        QStringList Files; // made before the entry is added
        const char* Listed;
        const char* Added;
        bool Same;
    };
    const Case cases[] = {
        {"both spellings exist", {"a.hex", "A.HEX"}, "a.hex", "A.HEX", folds},
        {"only the listed spelling exists", {"led.luna"}, "led.luna", "LED.LUNA", folds},
        {"only the added spelling exists", {"B.HEX"}, "b.hex", "B.HEX", folds},
        {"neither exists", {}, "c.hex", "C.HEX", usualFolds},
        {"other names", {"d.hex", "e.hex"}, "d.hex", "e.hex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const QString& f : c.Files)
            home.write(f, "");
        const QString listed = home.path(QString::fromLatin1(c.Listed));
        const QString added = home.path(QString::fromLatin1(c.Added));
        EXPECT_EQ(SameRecentPath(listed, added), c.Same);
        QStringList list{home.path(QStringLiteral("other.hex")), listed};
        AddRecentEntry(list, added);
        if (c.Same)
            EXPECT_EQ(list, (QStringList{listed, home.path(QStringLiteral("other.hex"))})); // in its own spelling
        else
            EXPECT_EQ(list, (QStringList{added, home.path(QStringLiteral("other.hex")), listed}));
    }
}

#ifdef Q_OS_UNIX
TEST(RecentList, OneFileUnderTwoSpellingsIsOneEntry)
{
    // A link whose name differs only in case reaches the listed file: choosing
    // it must not add the same project a second time.
    Home home;
    const QString listed = home.write(QStringLiteral("led.luna"), "");
    const QString link = home.path(QStringLiteral("LED.LUNA"));
    ASSERT_TRUE(QFile::link(listed, link));
    QStringList list{listed};
    AddRecentEntry(list, link);
    EXPECT_EQ(list, QStringList{listed});
}
#endif

}  // namespace

// Atmel Studio's C++ projects have the C projects' structure and output
// folders: every place that takes a project kind by its file takes them.
TEST(ProjectKindsTable, CppProjectsAreAtmelStudioProjects)
{
    for (const char* suffix : {"cproj", "cppproj", "CPPPROJ", "asmproj"}) {
        const ProjectKindInfo* kind = KindOfSuffix(QLatin1String(suffix));
        ASSERT_NE(kind, nullptr) << suffix;
        EXPECT_EQ(kind->Kind, ProjectKind::AtmelStudio) << suffix;
    }
    EXPECT_TRUE(QLatin1String(KindInfo(ProjectKind::AtmelStudio).DialogFilter).contains(QLatin1String("*.cppproj")));
}
