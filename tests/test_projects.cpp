#include "Errors.h"
#include "TestSupport.h"
#include "memory/MemoryBuffers.h"
#include "projects/ArduinoSketches.h"
#include "projects/ProjectKinds.h"
#include "projects/ProjectResolvers.h"
#include "projects/RecentList.h"
#include "projects/TextLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

const QString kNotAtmel = QStringLiteral("No AtmelStudio Project File");
// The BASCOM refusals name the file ({FILE}) and why it is none.
const QString kBascomWithoutRegfile =
    QStringLiteral("No Bascom File: {FILE} has no $regfile line (the chip's register file)");
const QString kBascomOtherExtension = QStringLiteral("No Bascom File: {FILE} does not end in .bas");
const QString kNotLuna = QStringLiteral("No Luna File");

// A temporary home folder; every path of a test lives below it.
struct Home {
    QTemporaryDir Dir;

    QString path(const QString& rel) const { return Dir.filePath(rel); }

    QString mkdir(const QString& rel) const
    {
        QDir().mkpath(path(rel));
        return path(rel);
    }

    QString write(const QString& rel, const QByteArray& content,
                  const std::optional<QDateTime>& modified = std::nullopt) const
    {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
        f.write(content);
        f.flush(); // a later flush would move the time again
        if (modified) {
            EXPECT_TRUE(f.setFileTime(*modified, QFileDevice::FileModificationTime));
        }
        return p;
    }
};

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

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

// ------------------------------------------------------------ Arduino places

struct ArduinoHome : Home {
    ArduinoPlaces Places;
    RecordedSession Rs;

    ArduinoHome()
    {
        Places.PreferencesFile = path(QStringLiteral(".arduino15/preferences.txt"));
        Places.Ide2CliConfig = path(QStringLiteral(".arduinoIDE/arduino-cli.yaml"));
        Places.TempFolder = mkdir(QStringLiteral("tmp"));
        Places.CliCacheFolder = path(QStringLiteral(".cache/arduino"));
    }

    void preferences(const QByteArray& text) const { write(QStringLiteral(".arduino15/preferences.txt"), text); }

    QString sketchbook(const QStringList& sketches) const
    {
        const QString book = mkdir(QStringLiteral("Arduino"));
        for (const QString& s : sketches)
            mkdir(QStringLiteral("Arduino/") + s);
        return book;
    }

    // Debug lines that follow the given line, up to the next empty one.
    QStringList debugBlock(const QString& heading) const
    {
        const QStringList lines = Rs.Debug.lines();
        const qsizetype at = lines.indexOf(heading);
        QStringList out;
        for (qsizetype i = at + 1; at >= 0 && i < lines.size() && !lines[i].isEmpty(); ++i)
            out.append(lines[i]);
        return out;
    }
};

TEST(Arduino, DefaultPlacesFollowHomeAndTemp)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "Linux folders";
#else
    Home home;
    ScopedEnvironment env;
    env.set("HOME", QFile::encodeName(home.Dir.path()));
    env.unset("XDG_CACHE_HOME");
    const ArduinoPlaces p = ArduinoPlaces::Default();
    EXPECT_EQ(p.PreferencesFile, home.path(QStringLiteral(".arduino15/preferences.txt")));
    EXPECT_EQ(p.Ide2CliConfig, home.path(QStringLiteral(".arduinoIDE/arduino-cli.yaml")));
    EXPECT_EQ(p.CliCacheFolder, home.path(QStringLiteral(".cache/arduino")));
    EXPECT_EQ(p.TempFolder, QDir::tempPath());
#endif
}

TEST(Arduino, ListSubfoldersHiddenIncludedFilesLeftOutOrderedByName)
{
    Home home;
    for (const char* name : {"b", "A", ".hidden", "arduino_build_9", "arduino_build_10", "B"})
        home.mkdir(QStringLiteral("f/") + QLatin1String(name));
    home.write(QStringLiteral("f/file.txt"), "x");
    QStringList names{QStringLiteral("kept")};
    ListSubfolders(home.path(QStringLiteral("f")), names);
    EXPECT_EQ(names, (QStringList{"kept", ".hidden", "A", "arduino_build_10", "arduino_build_9", "B", "b"}));
    ListSubfolders(home.path(QStringLiteral("none")), names);
    EXPECT_EQ(names.size(), 7);
}

TEST(Arduino, PreferencesGiveTheSketchbook)
{
    ArduinoHome h;
    const QString book = h.sketchbook({"Blink", "libraries", "Libraries", ".git", "Clock"});
    h.write(QStringLiteral("Arduino/readme.txt"), "not a sketch");
    // CR-only lines: the key must still stand at the start of its line.
    h.preferences(QByteArray(" sketchbook.path=/nowhere\r#sketchbook.path=/nowhere\rsketchbook.path=") +
                  book.toUtf8() + "\rsketchbook.path=/later\r");
    h.Rs.S.FlashFile = QStringLiteral("/x.hex");
    h.Rs.S.EepromFile = QStringLiteral("/x.eep");
    QStringList sketches{QStringLiteral("Old")};
    QString label = QStringLiteral("Found Sketches: 9");
    ASSERT_TRUE(LoadArduinoSketches(h.Rs.S, h.Places, sketches, label));
    EXPECT_EQ(sketches, (QStringList{".git", "Blink", "Clock", "Libraries"}));
    EXPECT_EQ(label, QStringLiteral("Found Sketches: 4"));
    EXPECT_TRUE(h.Rs.S.FlashFile.isEmpty());
    EXPECT_TRUE(h.Rs.S.EepromFile.isEmpty());
    EXPECT_TRUE(h.Rs.Main.Entries.empty());

    const QStringList debug = h.Rs.Debug.lines();
    ASSERT_GE(debug.size(), 3);
    EXPECT_EQ(debug.mid(0, 3), (QStringList{QString(), "LOAD ARDUINO SKETCHES", QString()}));
    EXPECT_EQ(h.Rs.Debug.Entries[1].Styles, fsBold);
    for (const LogEntry& e : h.Rs.Debug.Entries)
        EXPECT_EQ(e.Colour, LogColor::Black);
    EXPECT_EQ(h.debugBlock(QStringLiteral("AppDataDir:")),
              QStringList{Native(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/")});
    EXPECT_EQ(h.debugBlock(QStringLiteral("LocalAppDataDir:")),
              QStringList{Native(h.path(QStringLiteral(".arduino15/")))});
    EXPECT_EQ(h.debugBlock(QStringLiteral("SketchbookPath:")), QStringList{Native(book + "/")});
    EXPECT_EQ(h.debugBlock(QStringLiteral("Sketches:")), sketches);
}

TEST(Arduino, SketchbookWithoutSketchesCountsZero)
{
    struct Case {
        const char* Name;
        QByteArray Preferences; // "BOOK" stands for the sketchbook folder
        bool MakeBook;
    } cases[] = {
        {"no subfolders", "editor.font=Mono\r\nsketchbook.path=BOOK\r\n", true},
        {"only libraries", "sketchbook.path=BOOK\n", true},
        {"folder missing", "sketchbook.path=BOOK/gone\n", true},
        {"no key", "editor.font=Mono\n  sketchbook.path=BOOK\n", true},
        {"empty value", "sketchbook.path=\nsketchbook.path=BOOK\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ArduinoHome h;
        const QString book = h.sketchbook(QStringLiteral("only libraries") == QLatin1String(c.Name)
                                              ? QStringList{QStringLiteral("libraries")}
                                              : QStringList{});
        QByteArray prefs = c.Preferences;
        h.preferences(prefs.replace("BOOK", book.toUtf8()));
        QStringList sketches{QStringLiteral("Old")};
        QString label;
        ASSERT_TRUE(LoadArduinoSketches(h.Rs.S, h.Places, sketches, label));
        EXPECT_TRUE(sketches.isEmpty());
        EXPECT_EQ(label, QStringLiteral("Found Sketches: 0"));
    }
}

TEST(Arduino, NoPreferencesKeepsTheList)
{
    ArduinoHome h;
    h.sketchbook({"Blink"});
    QStringList sketches{QStringLiteral("Old")};
    QString label = QStringLiteral("Found Sketches: 1");
    EXPECT_FALSE(LoadArduinoSketches(h.Rs.S, h.Places, sketches, label));
    EXPECT_EQ(sketches, QStringList{QStringLiteral("Old")});
    EXPECT_TRUE(label.isEmpty());
    EXPECT_FALSE(h.Rs.Debug.lines().contains(QStringLiteral("SketchbookPath:")));
}

TEST(Arduino, Ide2ConfigNamesTheSketchbookWhenPreferencesAreAbsent)
{
    ArduinoHome h;
    const QString book = h.sketchbook({"Blink", "Fade"});
    h.write(QStringLiteral(".arduinoIDE/arduino-cli.yaml"),
            "board_manager:\n  additional_urls: []\n  user: /not/this\ndirectories:\n  data: /x/.arduino15\n"
            "  user: \"" + book.toUtf8() + "\"\nlocale: en\n");
    QStringList sketches;
    QString label;
    ASSERT_TRUE(LoadArduinoSketches(h.Rs.S, h.Places, sketches, label));
    EXPECT_EQ(sketches, (QStringList{"Blink", "Fade"}));
    EXPECT_EQ(label, QStringLiteral("Found Sketches: 2"));
    EXPECT_EQ(h.debugBlock(QStringLiteral("Arduino IDE 2 Config:")), QStringList{Native(h.Places.Ide2CliConfig)});

    // The IDE 1.x preferences come first when both exist.
    h.preferences("sketchbook.path=" + h.mkdir(QStringLiteral("Other/One")).toUtf8().replace("/One", "") + "\n");
    ASSERT_TRUE(LoadArduinoSketches(h.Rs.S, h.Places, sketches, label));
    EXPECT_EQ(sketches, QStringList{"One"});
}

TEST(Arduino, CliConfigUserEntry)
{
    struct Case {
        const char* Yaml;
        QString User;
    } cases[] = {
        {"directories:\n  user: /home/me/Arduino\n", QStringLiteral("/home/me/Arduino")},
        {"directories:\r\n    data: /d\r\n    user: /home/me/My Sketches   # comment\r\n",
         QStringLiteral("/home/me/My Sketches")},
        {"directories:\n  user: \"C:\\\\Users\\\\me\\\\Arduino\"\n", QStringLiteral("C:\\Users\\me\\Arduino")},
        {"directories:\n  user: 'it''s # here'\n", QStringLiteral("it's # here")},
        {"directories:\n  user: C:\\Users\\me\\Arduino\n", QStringLiteral("C:\\Users\\me\\Arduino")},
        {"# directories:\n#  user: /a\ndirectories: # the folders\n\n  # user: /b\n  user: /c\n", QStringLiteral("/c")},
        {"directories:\n  builtin:\n    user: /deeper\n  data: /d\n", QString()},
        {"network:\n  user: /a\ndirectories:\n  data: /d\nuser: /top\n", QString()},
        {"directories:\n  user:\n", QString()},
        {"", QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SketchbookFromCliConfig(SplitTextLines(QString::fromUtf8(c.Yaml))), c.User) << c.Yaml;
}

// -------------------------------------------------------- Arduino build search

TEST(Arduino, BuildFolderChoice)
{
    struct Case {
        const char* Name;
        QStringList Files;  // below the temp folder
        QString Expected;   // build folder below the temp folder, empty: none
    } cases[] = {
        {"last of two wins", {"arduino_build_1/Blink.ino.hex", "arduino_build_2/Blink.ino.hex"}, "arduino_build_2"},
        {"name in the middle", {"old_arduino_build_7/Blink.ino.hex"}, "old_arduino_build_7"},
        {"eep alone suffices", {"arduino_build_3/Blink.ino.eep"}, "arduino_build_3"},
        {"later folder without the files is passed over",
         {"arduino_build_1/Blink.ino.hex", "arduino_build_5/Other.ino.hex", "arduino_build_6/"}, "arduino_build_1"},
        {"case of the marker counts", {"Arduino_Build_4/Blink.ino.hex", "ARDUINO_BUILD_5/Blink.ino.hex"}, {}},
        {"other endings do not count", {"arduino_build_1/Blink.hex", "arduino_build_1/Blink.ino.elf"}, {}},
        {"image name that is a folder", {"arduino_build_1/Blink.ino.hex/"}, {}},
        {"nothing there", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ArduinoHome h;
        for (const QString& f : c.Files) {
            if (f.endsWith(QLatin1Char('/')))
                h.mkdir(QStringLiteral("tmp/") + f);
            else
                h.write(QStringLiteral("tmp/") + f, "x");
        }
        QString folder = QStringLiteral("old"), flash = QStringLiteral("old"), eeprom = QStringLiteral("old");
        const bool ok = FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom);
        EXPECT_EQ(ok, !c.Expected.isEmpty());
        if (ok) {
            const QString dir = Native(h.path(QStringLiteral("tmp/") + c.Expected + "/"));
            EXPECT_EQ(folder, dir);
            EXPECT_EQ(flash, dir + "Blink.ino.hex");
            EXPECT_EQ(eeprom, dir + "Blink.ino.eep");
            EXPECT_EQ(h.debugBlock(QStringLiteral("Sketch Build Files:")), (QStringList{flash, eeprom}));
        } else {
            EXPECT_TRUE(folder.isEmpty() && flash.isEmpty() && eeprom.isEmpty());
            EXPECT_TRUE(h.Rs.Debug.lines().contains(QStringLiteral("Sketch Build Directory nicht gefunden")));
        }
        EXPECT_TRUE(h.Rs.Main.Entries.empty());
    }
}

TEST(Arduino, BuildSearchTrace)
{
    ArduinoHome h;
    h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), "x");
    h.write(QStringLiteral("tmp/arduino_build_2/Fade.ino.hex"), "x");
    h.mkdir(QStringLiteral("tmp/other"));
    QString folder, flash, eeprom;
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(h.Rs.Debug.lines(), (QStringList{"Sketch ausgewählt:", "Blink", "", "Alle Build Directories:",
                                               "arduino_build_1", "arduino_build_2", "", "Sketch Build Directory:",
                                               folder, "", "Sketch Build Files:", flash, eeprom, ""}));

    h.Rs.Debug.clear();
    EXPECT_FALSE(FindArduinoBuildFiles(h.Rs.S, h.Places, QString(), folder, flash, eeprom));
    EXPECT_TRUE(h.Rs.Debug.Entries.empty());
    EXPECT_TRUE(folder.isEmpty());

    // No temp folder at all: no listing, just the verdict.
    h.Places.TempFolder = h.path(QStringLiteral("gone"));
    EXPECT_FALSE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(h.Rs.Debug.lines(),
              (QStringList{"Sketch ausgewählt:", "Blink", "", "Sketch Build Directory nicht gefunden", ""}));
}

TEST(Arduino, Ide2AndCliBuildsNewestWins)
{
    ArduinoHome h;
    const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    const QString ide20 = QStringLiteral("tmp/arduino-sketch-0A1B2C/");
    const QString ide23 = QStringLiteral("tmp/arduino/sketches/5D6E7F/");
    const QString cli = QStringLiteral(".cache/arduino/sketches/9A8B7C/");
    h.write(ide20 + "Blink.ino.hex", "x", now.addSecs(-300));
    h.write(ide23 + "Blink.ino.hex", "x", now.addSecs(-200));
    h.write(ide23 + "Blink.ino.eep", "x", now.addSecs(-250));
    h.write(cli + "Blink.ino.eep", "x", now.addSecs(-100));
    h.write(QStringLiteral("tmp/arduino/sketches/FFFF/Fade.ino.hex"), "x", now); // another sketch
    h.write(QStringLiteral("tmp/not-arduino-sketch-1/Blink.ino.hex"), "x", now); // not a build folder

    QString folder, flash, eeprom;
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(folder, Native(h.path(cli)));
    EXPECT_EQ(flash, Native(h.path(cli + "Blink.ino.hex")));
    EXPECT_EQ(eeprom, Native(h.path(cli + "Blink.ino.eep")));
    EXPECT_EQ(h.debugBlock(QStringLiteral("Arduino IDE 2 / arduino-cli Build Directories:")),
              (QStringList{Native(h.path(ide20)), Native(h.path(ide23)), Native(h.path(cli))}));
    EXPECT_TRUE(h.Rs.Debug.lines().contains(
        QStringLiteral("Newest build of Blink: %1 (Blink.ino.eep modified %2)")
            .arg(Native(h.path(cli)), now.addSecs(-100).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))));
    EXPECT_EQ(h.debugBlock(QStringLiteral("Sketch Build Directory:")), QStringList{folder});

    // The IDE 2.3 build gets compiled again.
    h.write(ide23 + "Blink.ino.hex", "y", now.addSecs(60));
    h.Rs.Debug.clear();
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(folder, Native(h.path(ide23)));
    EXPECT_TRUE(h.Rs.Debug.lines().contains(
        QStringLiteral("Newest build of Blink: %1 (Blink.ino.hex modified %2)")
            .arg(Native(h.path(ide23)), now.addSecs(60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))));

    // An IDE 1.x build folder with the files is taken before any newer build.
    h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), "x", now.addSecs(-9000));
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(folder, Native(h.path(QStringLiteral("tmp/arduino_build_1/"))));
}

// ------------------------------------------------------ Arduino tab handlers

const QStringList kGuidance{
    QStringLiteral("ARDUINO SKETCH"),
    QStringLiteral("Can\u00B4t find build directory for Arduino Sketch Blink."),
    QString(),
    QStringLiteral("The Arduino Sketch build directory will temporarily be created when you compile your project."),
    QStringLiteral("Once you compile your project and select the project again, Kavrito will find the build directory "
                   "and the hex files for Flash and Eeprom Memory."),
    QString(),
};

void LoadSomething(ArduinoHome& h)
{
    h.Rs.S.FlashFile = h.write(QStringLiteral("loaded.hex"), MakeHex(QByteArray(32, '\x11'), 0));
    LoadMemoryFiles(h.Rs.S, true, false);
    ASSERT_EQ(h.Rs.S.FlashStatus, MemoryStatus::Loaded);
    ASSERT_TRUE(h.Rs.S.Buttons.FlashProgram);
}

void ExpectNothingLoaded(const Session& s)
{
    EXPECT_TRUE(s.FlashFile.isEmpty());
    EXPECT_TRUE(s.EepromFile.isEmpty());
    EXPECT_FALSE(s.FlashBuffer.Loaded);
    EXPECT_FALSE(s.EepromBuffer.Loaded);
    EXPECT_EQ(s.FlashStatus, MemoryStatus::NoFile);
    EXPECT_EQ(s.EepromStatus, MemoryStatus::NoFile);
    EXPECT_FALSE(s.Buttons.FlashProgram || s.Buttons.FlashVerify || s.Buttons.FlashSaveAs);
    EXPECT_FALSE(s.Buttons.EepromProgram || s.Buttons.EepromVerify || s.Buttons.EepromSaveAs);
}

TEST(ArduinoTab, RefreshEmptiesCurrentFilesAndListsSketches)
{
    ArduinoHome h;
    LoadSomething(h);
    ArduinoTabState tab{{QStringLiteral("Old")}, QStringLiteral("Found Sketches: 1"), MemoryStatus::Loaded};

    // Without preferences the old names stay, everything else is emptied.
    RefreshArduinoSketches(h.Rs.S, h.Places, tab);
    ExpectNothingLoaded(h.Rs.S);
    EXPECT_TRUE(h.Rs.Main.Entries.empty());
    EXPECT_EQ(tab.Sketches, QStringList{QStringLiteral("Old")});
    EXPECT_TRUE(tab.Label.isEmpty());
    EXPECT_EQ(tab.SketchStatus, MemoryStatus::Loaded);

    h.preferences("sketchbook.path=" + h.sketchbook({"Blink", "Fade"}).toUtf8() + "\n");
    LoadSomething(h);
    RefreshArduinoSketches(h.Rs.S, h.Places, tab);
    ExpectNothingLoaded(h.Rs.S);
    EXPECT_TRUE(h.Rs.Main.Entries.empty());
    EXPECT_EQ(tab.Sketches, (QStringList{"Blink", "Fade"}));
    EXPECT_EQ(tab.Label, QStringLiteral("Found Sketches: 2"));
    EXPECT_EQ(tab.SketchStatus, MemoryStatus::NotFound);
}

TEST(ArduinoTab, SelectingABuiltSketchLoadsItsImages)
{
    ArduinoHome h;
    const QString flash = h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), MakeHex(QByteArray(64, '\x22'), 0));
    ArduinoTabState tab;
    SelectArduinoSketch(h.Rs.S, h.Places, QStringLiteral("Blink"), tab);
    EXPECT_EQ(tab.SketchStatus, MemoryStatus::Loaded);
    EXPECT_EQ(h.Rs.S.FlashFile, Native(flash));
    EXPECT_EQ(h.Rs.S.EepromFile, Native(h.path(QStringLiteral("tmp/arduino_build_1/Blink.ino.eep"))));
    EXPECT_EQ(h.Rs.S.FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(h.Rs.S.EepromStatus, MemoryStatus::NotFound); // the loader reports the missing .eep
    EXPECT_TRUE(h.Rs.S.Buttons.FlashProgram);
    EXPECT_FALSE(h.Rs.S.Buttons.EepromProgram);
    EXPECT_TRUE(h.Rs.Main.lines().contains(QStringLiteral("Eeprom Hex File not found: ") + h.Rs.S.EepromFile));
}

TEST(ArduinoTab, SelectingAnUnbuiltSketchGuidesTheUser)
{
    ArduinoHome h;
    LoadSomething(h);
    ArduinoTabState tab{{QStringLiteral("Blink")}, QStringLiteral("Found Sketches: 1"), MemoryStatus::Loaded};
    SelectArduinoSketch(h.Rs.S, h.Places, QStringLiteral("Blink"), tab);
    ExpectNothingLoaded(h.Rs.S);
    EXPECT_EQ(tab.SketchStatus, MemoryStatus::NotFound);
    EXPECT_EQ(tab.Sketches, QStringList{QStringLiteral("Blink")});
    EXPECT_EQ(h.Rs.Main.lines(), kGuidance);
    ASSERT_EQ(h.Rs.Main.Entries.size(), 6u);
    EXPECT_EQ(h.Rs.Main.Entries[0], (LogEntry{fsBold, LogColor::Black, 7, QStringLiteral("ARDUINO SKETCH"), true}));
    for (size_t i = 1; i < 6; ++i)
        EXPECT_EQ(h.Rs.Main.Entries[i], (LogEntry{fsNone, LogColor::Black, 0, kGuidance[static_cast<qsizetype>(i)], true}));

    // An empty name searches nothing and leaves the sketch icon alone.
    h.Rs.Debug.clear();
    tab.SketchStatus = MemoryStatus::Loaded;
    SelectArduinoSketch(h.Rs.S, h.Places, QString(), tab);
    EXPECT_EQ(tab.SketchStatus, MemoryStatus::Loaded);
    EXPECT_TRUE(h.Rs.Debug.Entries.empty());
    EXPECT_EQ(h.Rs.Main.lines().value(1), QStringLiteral("Can\u00B4t find build directory for Arduino Sketch ."));
}

// arduino-cli compile --export-binaries keeps the images in the sketch's own
// build/<fqbn>/ folder; the tab takes them by time like the other builds.
TEST(ArduinoTab, ExportedBinariesAreABuildOfTheSketch)
{
    ArduinoHome h;
    const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    h.preferences("sketchbook.path=" + h.sketchbook({"Blink"}).toUtf8() + "\n");
    ArduinoTabState tab;
    RefreshArduinoSketches(h.Rs.S, h.Places, tab);
    const QString exported = QStringLiteral("Arduino/Blink/build/arduino.avr.mega/");
    const QString cached = QStringLiteral(".cache/arduino/sketches/9A8B7C/");
    const struct {
        int ExportedAge; // seconds before now
        int CachedAge;   // -1: no such build
        QString Taken;
    } cases[] = {{100, -1, exported}, {100, 50, cached}, {10, 50, exported}};
    for (const auto& c : cases) {
        h.write(exported + "Blink.ino.hex", MakeHex(QByteArray(16, '\x33'), 0), now.addSecs(-c.ExportedAge));
        if (c.CachedAge >= 0)
            h.write(cached + "Blink.ino.hex", MakeHex(QByteArray(16, '\x44'), 0), now.addSecs(-c.CachedAge));
        SelectArduinoSketch(h.Rs.S, h.Places, QStringLiteral("Blink"), tab);
        EXPECT_EQ(tab.SketchStatus, MemoryStatus::Loaded);
        EXPECT_EQ(h.Rs.S.FlashFile, Native(h.path(c.Taken + "Blink.ino.hex")));
    }
}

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
