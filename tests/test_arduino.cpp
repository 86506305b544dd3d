// The Arduino tab's sources: the sketchbook from the IDEs' settings, the
// build folders the IDEs and arduino-cli leave, and the tab's handlers.

#include "HomeFolder.h"
#include "TestSupport.h"
#include "memory/MemoryBuffers.h"
#include "projects/ArduinoSketches.h"
#include "projects/TextLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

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
    // The Java IDE 1.x builds in java.io.tmpdir, /tmp whatever TMPDIR says;
    // each folder is searched once.
    EXPECT_EQ(p.JavaTempFolder, QStringLiteral("/tmp"));
    const QString own = home.mkdir(QStringLiteral("t"));
    const struct {
        QByteArray TmpDir;
        QStringList Searched;
    } cases[] = {{QFile::encodeName(own), {own, "/tmp"}}, {"/tmp", {"/tmp"}}, {"/tmp/", {"/tmp"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TmpDir.constData());
        env.set("TMPDIR", c.TmpDir);
        EXPECT_EQ(ArduinoPlaces::Default().tempFolders(), c.Searched);
    }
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
        QList<int> Ages = {}; // seconds before now, file by file; none: all of one age
    } cases[] = {
        {"the newer of two wins", {"arduino_build_1/Blink.ino.hex", "arduino_build_2/Blink.ino.hex"}, "arduino_build_2",
         {200, 100}},
        // The IDE's numbers are random and of any length: the last by name is no later build.
        {"the newer of two, not the last by name", {"arduino_build_123456/Blink.ino.hex", "arduino_build_99/Blink.ino.hex"},
         "arduino_build_123456", {100, 200}},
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
        const QDateTime now = QDateTime::currentDateTime();
        for (qsizetype i = 0; i < c.Files.size(); ++i) {
            const QString& f = c.Files[i];
            if (f.endsWith(QLatin1Char('/')))
                h.mkdir(QStringLiteral("tmp/") + f);
            else
                h.write(QStringLiteral("tmp/") + f, "x", now.addSecs(-c.Ages.value(i, 300)));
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
    const QDateTime built(QDate(2024, 5, 6), QTime(7, 8, 9));
    h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), "x", built);
    h.write(QStringLiteral("tmp/arduino_build_2/Fade.ino.hex"), "x");
    h.mkdir(QStringLiteral("tmp/other"));
    QString folder, flash, eeprom;
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(h.Rs.Debug.lines(),
              (QStringList{"Sketch ausgewählt:", "Blink", "", "Alle Build Directories:", "arduino_build_1",
                           "arduino_build_2", "",
                           QStringLiteral("Newest build of Blink: %1 (Blink.ino.hex modified 2024-05-06 07:08:09)").arg(folder),
                           "", "Sketch Build Directory:", folder, "", "Sketch Build Files:", flash, eeprom, ""}));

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

    // An IDE 1.x build counts by its time as every other build does.
    h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), "x", now.addSecs(-9000));
    ASSERT_TRUE(FindArduinoBuildFiles(h.Rs.S, h.Places, QStringLiteral("Blink"), folder, flash, eeprom));
    EXPECT_EQ(folder, Native(h.path(ide23)));
    h.write(QStringLiteral("tmp/arduino_build_1/Blink.ino.hex"), "x", now.addSecs(120));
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
// build/<fqbn>/ folder; the tab takes them by time like the other builds of
// the sketch, and never a newer build of another sketch of the name.
TEST(ArduinoTab, ExportedBinariesAreABuildOfTheSketch)
{
    ArduinoHome h;
    const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    h.preferences("sketchbook.path=" + h.sketchbook({"Blink"}).toUtf8() + "\n");
    ArduinoTabState tab;
    RefreshArduinoSketches(h.Rs.S, h.Places, tab);
    const QString exported = QStringLiteral("Arduino/Blink/build/arduino.avr.mega/");
    const QString cached = QStringLiteral(".cache/arduino/sketches/%1/").arg(SketchPathHash(h.path(QStringLiteral("Arduino/Blink"))));
    const QString foreign = QStringLiteral(".cache/arduino/sketches/9A8B7C/");
    const struct {
        int ExportedAge; // seconds before now
        int CachedAge;   // -1: no such build
        QString Taken;
        int ForeignAge = -1; // a build of another sketch named Blink; -1: none
    } cases[] = {{100, -1, exported}, {100, 50, cached}, {10, 50, exported}, {10, 50, exported, 5}};
    for (const auto& c : cases) {
        h.write(exported + "Blink.ino.hex", MakeHex(QByteArray(16, '\x33'), 0), now.addSecs(-c.ExportedAge));
        if (c.CachedAge >= 0)
            h.write(cached + "Blink.ino.hex", MakeHex(QByteArray(16, '\x44'), 0), now.addSecs(-c.CachedAge));
        if (c.ForeignAge >= 0)
            h.write(foreign + "Blink.ino.hex", MakeHex(QByteArray(16, '\x55'), 0), now.addSecs(-c.ForeignAge));
        SelectArduinoSketch(h.Rs.S, h.Places, QStringLiteral("Blink"), tab);
        EXPECT_EQ(tab.SketchStatus, MemoryStatus::Loaded);
        EXPECT_EQ(h.Rs.S.FlashFile, Native(h.path(c.Taken + "Blink.ino.hex")));
    }
}

}  // namespace
