// kavrito-cli taking its images from development projects and Arduino
// sketches, through the resolvers of the window's project tabs, against the
// virtual board.

#include "BoardHarness.h"
#include "projects/ArduinoSketches.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

// The fixture projects name the ATxmega32A4 of the CORVEX-E (row 4).
constexpr int kRow = 4;

// A board, and a home, temporary and cache folder of kavrito-cli's own, so
// that neither the user's settings nor real Arduino builds leak in.
struct ProjectRig {
    ProjectRig()
    {
        QString error;
        EXPECT_TRUE(Board.start(&error)) << error.toStdString();
        for (const char* folder : {"config", "tmp", "cache"})
            QDir().mkpath(Dir.filePath(QLatin1String(folder)));
        Env << QStringLiteral("XDG_CONFIG_HOME=") + Dir.filePath(QStringLiteral("config"))
            << QStringLiteral("HOME=") + Dir.path() << QStringLiteral("TMPDIR=") + Dir.filePath(QStringLiteral("tmp"))
            << QStringLiteral("XDG_CACHE_HOME=") + Dir.filePath(QStringLiteral("cache")) << QStringLiteral("LC_ALL=C");
    }
    ~ProjectRig() { Board.stop(); }
    ProjectRig(const ProjectRig&) = delete;
    ProjectRig& operator=(const ProjectRig&) = delete;

    ProcessResult run(const QStringList& args)
    {
        return RunProcess(kCli,
                          QStringList{QStringLiteral("--target"), QString::number(kRow), QStringLiteral("--port"),
                                      Board.devicePath()} +
                              args,
                          60000, Env);
    }
    QString path(const QString& rel) const { return Dir.filePath(rel); }
    QString write(const QString& rel, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(path(rel)).path());
        return WriteFile(Dir, rel, content);
    }
    // A fixture project copied to `rel`.
    QString place(const char* fixture, const QString& rel) const
    {
        QFile f(FixturePath(QStringLiteral("projects/") + QLatin1String(fixture)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << fixture;
        return write(rel, f.readAll());
    }
    void storeConfiguration(int index) const
    {
        write(QStringLiteral("config/Kavrito2/Kavrito.ini"),
              "[AtmelStudio]\r\nConfig=" + QByteArray::number(index) + "\r\n");
    }

    VirtualBoard Board{BoardFor(kRow)};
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

TEST(CliProjects, EveryKindFeedsCheckAndTheJobs)
{
    struct Case {
        const char* Name;
        const char* Fixture;  // null: an Arduino sketch folder
        QString Source;       // the project file or the sketch folder
        QStringList Options;  // --config
        int Stored;           // stored Atmel Studio configuration, -1: none
        QString Images;       // the two images without their extensions
        QString Decoys;       // images of the configuration not meant; empty: none
        QString Marker = {};  // build.options.json of an IDE 1.x build naming the sketch; empty: none
    };
    const Case cases[] = {
        {"C/C++ project, Release when nothing is stored", "Blink.cproj", "work/Blink/Blink.cproj", {}, -1,
         "work/Blink/Release/Blink", "work/Blink/Debug/Blink"},
        {"C/C++ project, the stored Debug", "Blink.cproj", "work/Blink/Blink.cproj", {}, 0, "work/Blink/Debug/Blink",
         "work/Blink/Release/Blink"},
        {"C/C++ project, --config Debug", "Blink.cproj", "work/Blink/Blink.cproj", {"--config", "debug"}, 1,
         "work/Blink/Debug/Blink", "work/Blink/Release/Blink"},
        {"C/C++ project, --config Release over the stored Debug", "Blink.cproj", "work/Blink/Blink.cproj",
         {"--config", "Release"}, 0, "work/Blink/Release/Blink", "work/Blink/Debug/Blink"},
        {"C++ project", "Blink.cproj", "work/Blink/Blink.cppproj", {}, -1, "work/Blink/Release/Blink",
         "work/Blink/Debug/Blink"},
        {"assembler project", "Blink.asmproj", "work/Asm/Blink.asmproj", {}, -1, "work/Asm/Release/Blink", {}},
        {"BASCOM-AVR program", "clock.bas", "work/Clock/clock.bas", {}, -1, "work/Clock/clock", {}},
        {"LunaAVR project", "led.luna", "work/Led/led.luna", {}, -1, "work/Led/led", {}},
        {"Arduino sketch, IDE 1.x", nullptr, "Arduino/Blink", {}, -1, "tmp/arduino_build_61/Blink.ino", {},
         "tmp/arduino_build_61/build.options.json"},
        {"Arduino sketch, exported binaries", nullptr, "Arduino/Blink", {}, -1,
         "Arduino/Blink/build/arduino.avr.mega/Blink.ino", {}},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ProjectRig rig;
        ++seed;
        const QString source = c.Fixture ? rig.place(c.Fixture, c.Source)
                                         : rig.write(c.Source + QStringLiteral("/Blink.ino"), "void setup() {}\n");
        const QStringList sourceArgs =
            QStringList{c.Fixture ? QStringLiteral("--project") : QStringLiteral("--sketch"),
                        c.Fixture ? source : rig.path(c.Source)} +
            c.Options;
        if (c.Stored >= 0)
            rig.storeConfiguration(c.Stored);
        const QByteArray flashData = TestBytes(256 * 3, seed);
        const QByteArray eepromData = TestBytes(40, seed + 1);
        const QString flash = rig.write(c.Images + QStringLiteral(".hex"), MakeHex(flashData, 0));
        const QString eeprom = rig.write(c.Images + QStringLiteral(".eep"), MakeHex(eepromData, 0));
        if (!c.Marker.isEmpty())
            rig.write(c.Marker, "{\n  \"sketchLocation\": \"" + rig.path(c.Source).toUtf8() + "/Blink.ino\"\n}\n");
        if (!c.Decoys.isEmpty()) {
            rig.write(c.Decoys + QStringLiteral(".hex"), MakeHex(TestBytes(256, seed + 7), 0));
            rig.write(c.Decoys + QStringLiteral(".eep"), MakeHex(TestBytes(8, seed + 7), 0));
        }

        // The same lines as the two files named one by one.
        const ProcessResult check = rig.run(QStringList{QStringLiteral("check")} + sourceArgs);
        const ProcessResult byFiles =
            rig.run({QStringLiteral("check"), QStringLiteral("--flash"), flash, QStringLiteral("--eeprom"), eeprom});
        EXPECT_EQ(check.ExitCode, 0) << check.Out.toStdString() << check.Err.toStdString();
        EXPECT_EQ(byFiles.ExitCode, 0);
        EXPECT_EQ(QString::fromUtf8(check.Out), QString::fromUtf8(byFiles.Out));

        const ProcessResult program = rig.run(QStringList{QStringLiteral("program")} + sourceArgs);
        EXPECT_EQ(program.ExitCode, 0) << program.Out.toStdString();
        EXPECT_EQ(Lines(program.Out).value(Lines(program.Out).size() - 1),
                  QStringLiteral("Programming Flash + Eeprom Memory was successful."));
        EXPECT_EQ(rig.Board.flash().left(flashData.size()), flashData);
        EXPECT_EQ(rig.Board.eeprom().left(eepromData.size()), eepromData);

        for (const char* job : {"verify-flash", "verify-eeprom"}) {
            const ProcessResult verify = rig.run(QStringList{QLatin1String(job)} + sourceArgs);
            EXPECT_EQ(verify.ExitCode, 0) << job << "\n" << verify.Out.toStdString();
        }
    }
}

// A project or sketch build for another chip than the target's: a warning
// on standard error, and the job runs as asked.
TEST(CliProjects, AProjectForAnotherDeviceIsWarnedAbout)
{
    const QString warning = QStringLiteral("kavrito-cli: warning: the project is for ATmega2560, but the target is CORVEX-E (ATxmega32A4)");
    struct Case {
        const char* Name;
        QString Source;    // the project file or the sketch folder
        QByteArray Project; // empty: an Arduino sketch
        QString Images;
        const char* Job;
        bool Warned;
    };
    const QByteArray mega = "<Project>\r\n  <avrdevice>ATmega2560</avrdevice>\r\n</Project>\r\n";
    const Case cases[] = {
        {"Atmel Studio project for another chip", "work/Mega/Mega.cproj", mega, "work/Mega/Release/Mega", "program-flash",
         true},
        {"BASCOM program for another chip", "work/Clock/clock.bas", "$regfile = \"m2560def.dat\"\r\nEnd\r\n",
         "work/Clock/clock", "program-eeprom", true},
        {"sketch built for the Mega", "Arduino/Blink", {}, "Arduino/Blink/build/arduino.avr.mega/Blink.ino", "program",
         true},
        {"the target's own chip", "work/Blink/Blink.cproj",
         "<Project>\r\n  <avrdevice>ATxmega32A4</avrdevice>\r\n</Project>\r\n", "work/Blink/Release/Blink", "program",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ProjectRig rig;
        const bool sketch = c.Project.isEmpty();
        if (sketch)
            rig.write(c.Source + QStringLiteral("/Blink.ino"), "void setup() {}\n");
        else
            rig.write(c.Source, c.Project);
        const QByteArray flashData = TestBytes(256 * 2, 3);
        rig.write(c.Images + QStringLiteral(".hex"), MakeHex(flashData, 0));
        rig.write(c.Images + QStringLiteral(".eep"), MakeHex(TestBytes(16, 4), 0));
        const QStringList args{QLatin1String(c.Job), sketch ? QStringLiteral("--sketch") : QStringLiteral("--project"), rig.path(c.Source)};
        const ProcessResult run = rig.run(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Err.toStdString();
        EXPECT_EQ(Lines(run.Err).contains(warning), c.Warned) << run.Err.toStdString();
        EXPECT_EQ(run.Err.count("warning"), c.Warned ? 1 : 0) << run.Err.toStdString();
    }
}

TEST(CliProjects, ProjectsThatCannotServe)
{
    struct Case {
        const char* Name;
        QStringList Args;  // {DIR} stands for the rig's folder
        int Exit;
        const char* Out;   // a line of standard output, or empty
        const char* Err;   // text in standard error, or empty
    };
    const Case cases[] = {
        {"no such project", {"check", "--project", "{DIR}/work/None/None.cproj"}, 1,
         "AtmelStudio Project File not found!", ""},
        {"extension in capitals", {"check", "--project", "{DIR}/work/Blink/BLINK.CPROJ"}, 1,
         "No AtmelStudio Project File", ""},
        {"BASCOM file without $regfile", {"program-flash", "--project", "{DIR}/work/Inc/include.bas"}, 1,
         "No Bascom File: {DIR}/work/Inc/include.bas has no $regfile line (the chip's register file)", ""},
        {"flash image not built", {"program-flash", "--project", "{DIR}/work/Clock/clock.bas"}, 1,
         "Flash Hex File not found: {DIR}/work/Clock/clock.hex", ""},
        {"no image built for program", {"program", "--project", "{DIR}/work/Clock/clock.bas"}, 1,
         "Eeprom Hex File not found: {DIR}/work/Clock/clock.eep", ""},
        {"sketch not compiled", {"program", "--sketch", "{DIR}/Arduino/Blink"}, 1,
         "Can\u00B4t find build directory for Arduino Sketch Blink.", ""},
        {"no sketch folder", {"check", "--sketch", "{DIR}/Arduino/Gone"}, 1, "", "no sketch folder"},
        {"a file of the sketch that is not its main file", {"check", "--sketch", "{DIR}/Arduino/Blink/notes.ino"}, 1, "",
         "no sketch folder at {DIR}/Arduino/Blink/notes.ino"},
        {"--config without a project", {"program-flash", "{DIR}/a.hex", "--config", "Debug"}, 2, "",
         "--config goes with an Atmel Studio --project"},
        {"--config with a BASCOM program", {"check", "--project", "{DIR}/work/Clock/clock.bas", "--config", "Debug"}, 2,
         "", "--config goes with"},
        {"unknown configuration", {"check", "--project", "{DIR}/work/Blink/Blink.cproj", "--config", "Fast"}, 2, "",
         "--config is Debug or Release"},
        {"unknown project kind", {"check", "--project", "{DIR}/a.hex"}, 2, "",
         "--project takes an Atmel Studio (.cproj, .cppproj, .asmproj), BASCOM (.bas) or LunaAVR (.luna) file, not '"},
        {"a file and a project", {"program-flash", "{DIR}/a.hex", "--project", "{DIR}/work/Blink/Blink.cproj"}, 2, "",
         "not from several"},
        {"a project and a sketch", {"check", "--project", "{DIR}/work/Blink/Blink.cproj", "--sketch", "{DIR}/Arduino/Blink"},
         2, "", "not from several"},
        {"no value", {"check", "--project"}, 2, "", "--project needs a value"},
        {"memory files on a single-memory job", {"verify-flash", "--flash", "{DIR}/a.hex"}, 2, "", "unexpected argument"},
    };
    ProjectRig rig;
    rig.place("Blink.cproj", QStringLiteral("work/Blink/Blink.cproj"));
    rig.place("Blink.cproj", QStringLiteral("work/Blink/BLINK.CPROJ"));
    rig.place("include.bas", QStringLiteral("work/Inc/include.bas"));
    rig.place("clock.bas", QStringLiteral("work/Clock/clock.bas"));
    rig.write(QStringLiteral("Arduino/Blink/Blink.ino"), "void setup() {}\n");
    rig.write(QStringLiteral("Arduino/Blink/notes.ino"), "// notes\n");
    rig.write(QStringLiteral("a.hex"), MakeHex(TestBytes(16), 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList args;
        for (const QString& a : c.Args)
            args << QString(a).replace(QStringLiteral("{DIR}"), rig.Dir.path());
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Out.toStdString() << r.Err.toStdString();
        if (*c.Out) {
            EXPECT_TRUE(Lines(r.Out).contains(QString::fromUtf8(c.Out).replace(QStringLiteral("{DIR}"), rig.Dir.path())))
                << r.Out.toStdString();
        }
        EXPECT_TRUE(r.Err.contains(QString::fromUtf8(c.Err).replace(QStringLiteral("{DIR}"), rig.Dir.path()).toUtf8()))
            << r.Err.toStdString();
        EXPECT_FALSE(r.Out.contains("MEMORY\n") && r.Out.contains("PROGRAM")) << "a job ran: " << r.Out.toStdString();
    }
    EXPECT_TRUE(rig.Board.frames().empty());
}

TEST(CliProjects, ProgramSkipsTheImageAProjectDidNotBuild)
{
    ProjectRig rig;
    const QString project = rig.place("clock.bas", QStringLiteral("work/Clock/clock.bas"));
    const QByteArray flashData = TestBytes(300, 4);
    rig.write(QStringLiteral("work/Clock/clock.hex"), MakeHex(flashData, 0));
    const ProcessResult r = rig.run({QStringLiteral("program"), QStringLiteral("--project"), project});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString();
    const QStringList lines = Lines(r.Out);
    const qsizetype heading = lines.indexOf(QStringLiteral("PROGRAM FLASH + EEPROM MEMORY"));
    ASSERT_GE(heading, 0) << r.Out.toStdString();
    EXPECT_EQ(lines.mid(heading), (QStringList{"PROGRAM FLASH + EEPROM MEMORY", "Program Flash Memory ... OK",
                                               "Verify Flash Memory ... OK", "Eeprom Memory: no image, skipped.",
                                               "Start Application.", "",
                                               "Programming Flash + Eeprom Memory was successful."}));
    EXPECT_EQ(rig.Board.flash().left(300), flashData);
}

// The uppercase hexadecimal MD5 of the sketch folder's path: the name the
// Arduino IDE 2 and arduino-cli give its build folder.
QString HashOf(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

TEST(CliProjects, SketchTakesItsOwnNewestBuild)
{
    struct Build {
        QString Folder;   // {MINE} and {OTHER} stand for the hashes of the two sketches' folders,
                          // {MINE_INO} and {OTHER_INO} for those of their main files
        int Year;         // the images' time
        bool Mine = true; // build.options.json names this sketch, else the other one
        bool Options = false; // a build.options.json (an IDE 1.x folder always has one)
    };
    struct Case {
        const char* Name;
        std::vector<Build> Builds;
        QString Taken;      // the build folder taken; empty: none
        bool MainFile = false; // --sketch names the main file, not the folder
    };
    const Case cases[] = {
        {"never built, another sketch of the name was", {{"tmp/arduino/sketches/{OTHER}", 2024}}, {}},
        {"IDE 1.x build of another sketch", {{"tmp/arduino_build_7", 2024, false}}, {}},
        {"a newer IDE 2 build over an old IDE 1.x one",
         {{"tmp/arduino_build_3", 2020}, {"tmp/arduino-sketch-{MINE}", 2024}}, "tmp/arduino-sketch-{MINE}"},
        {"its own build, not the newer one of another sketch",
         {{"cache/arduino/sketches/{MINE}", 2021}, {"cache/arduino/sketches/{OTHER}", 2024}},
         "cache/arduino/sketches/{MINE}"},
        {"exported binaries newer than the cache", {{"cache/arduino/sketches/{MINE}", 2022}, {"Arduino/Blink/build/arduino.avr.mega", 2023}},
         "Arduino/Blink/build/arduino.avr.mega"},
        // arduino-builder without -build-path hashes the path it was given, often the main file's.
        {"arduino-builder given the main file", {{"tmp/arduino-sketch-{MINE_INO}", 2024}}, "tmp/arduino-sketch-{MINE_INO}"},
        {"its newer build from the main file over an older one from the folder",
         {{"tmp/arduino-sketch-{MINE}", 2021}, {"tmp/arduino-sketch-{MINE_INO}", 2024}}, "tmp/arduino-sketch-{MINE_INO}"},
        {"arduino-builder given a path of its own: build.options.json names the sketch",
         {{"tmp/arduino-sketch-0123456789ABCDEF0123456789ABCDEF", 2024, true, true}},
         "tmp/arduino-sketch-0123456789ABCDEF0123456789ABCDEF"},
        {"build.options.json of another sketch in a folder of the same hash",
         {{"tmp/arduino-sketch-{MINE_INO}", 2024, false, true}, {"tmp/arduino-sketch-{MINE}", 2020}}, "tmp/arduino-sketch-{MINE}"},
        {"another sketch's build from its main file", {{"tmp/arduino-sketch-{OTHER_INO}", 2024}}, {}},
        {"the main file for the folder", {{"tmp/arduino/sketches/{MINE}", 2024}}, "tmp/arduino/sketches/{MINE}", true},
        // The IDE 1.x numbers its folders at random, in any length: the last by name is no later build.
        {"the newest IDE 1.x build of the sketch, not the last by name",
         {{"tmp/arduino_build_123", 2023}, {"tmp/arduino_build_7", 2021}, {"tmp/arduino_build_9", 2025, false}},
         "tmp/arduino_build_123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ProjectRig rig;
        const QString mine = rig.path(QStringLiteral("Arduino/Blink"));
        const QString other = rig.path(QStringLiteral("Old/Blink"));
        rig.write(QStringLiteral("Arduino/Blink/Blink.ino"), "void setup() {}\n");
        rig.write(QStringLiteral("Old/Blink/Blink.ino"), "void setup() {}\n");
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{MINE_INO}"), HashOf(mine + QStringLiteral("/Blink.ino")))
                .replace(QStringLiteral("{OTHER_INO}"), HashOf(other + QStringLiteral("/Blink.ino")))
                .replace(QStringLiteral("{MINE}"), HashOf(mine))
                .replace(QStringLiteral("{OTHER}"), HashOf(other));
        };
        int seed = 0;
        for (const Build& b : c.Builds) {
            const QString folder = fill(b.Folder);
            const QString image = rig.write(folder + QStringLiteral("/Blink.ino.hex"), MakeHex(TestBytes(64, ++seed), 0));
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime(QDate(b.Year, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
            if (folder.contains(QLatin1String("arduino_build_")) || b.Options)
                rig.write(folder + QStringLiteral("/build.options.json"),
                          "{\"sketchLocation\": \"" + (b.Mine ? mine : other).toUtf8() + "/Blink.ino\"}");
        }
        const ProcessResult r = rig.run({QStringLiteral("check"), QStringLiteral("--sketch"),
                                         c.MainFile ? mine + QStringLiteral("/Blink.ino") : mine});
        if (c.Taken.isEmpty()) {
            EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString();
            const QString last = Lines(r.Err).value(Lines(r.Err).size() - 1);
            EXPECT_TRUE(last.startsWith(QStringLiteral("kavrito-cli: check: --sketch: no build of the sketch in ") + mine))
                << last.toStdString();
            EXPECT_TRUE(last.contains(rig.path(fill(c.Builds.front().Folder)))) << last.toStdString();
        } else {
            EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
            EXPECT_TRUE(Lines(r.Out).contains(rig.path(fill(c.Taken)) + QStringLiteral("/Blink.ino.hex"))) << r.Out.toStdString();
        }

        // The window's Arduino tab on the same folders, its list restored
        // from the settings and after a refresh, takes the same build.
        ArduinoPlaces places;
        places.PreferencesFile =
            rig.write(QStringLiteral(".arduino15/preferences.txt"), "sketchbook.path=" + rig.path(QStringLiteral("Arduino")).toUtf8() + "\n");
        places.TempFolder = rig.path(QStringLiteral("tmp"));
        places.CliCacheFolder = rig.path(QStringLiteral("cache/arduino"));
        ArduinoTabState restored;
        ArduinoTabState refreshed;
        for (ArduinoTabState* tab : {&restored, &refreshed}) {
            RecordedSession window(kRow);
            if (tab == &refreshed)
                RefreshArduinoSketches(window.S, places, *tab);
            SelectArduinoSketch(window.S, places, QStringLiteral("Blink"), *tab);
            EXPECT_EQ(window.S.FlashFile, c.Taken.isEmpty() ? QString() : rig.path(fill(c.Taken)) + QStringLiteral("/Blink.ino.hex"))
                << (tab == &refreshed ? "refreshed" : "restored");
            EXPECT_EQ(tab->SketchStatus, c.Taken.isEmpty() ? MemoryStatus::NotFound : MemoryStatus::Loaded);
        }
    }
}

// The Java IDE 1.x builds in java.io.tmpdir, /tmp here whatever TMPDIR
// says: --sketch and the tab look there too.
TEST(CliProjects, SketchBuildInTheJavaTempFolder)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "java.io.tmpdir is TMPDIR's folder on this system";
#else
    ProjectRig rig; // TMPDIR is the rig's own tmp
    // A sketch name of its own, so that no other test's search takes this build.
    const QString sketch = rig.path(QStringLiteral("Arduino/KavritoJavaTemp"));
    rig.write(QStringLiteral("Arduino/KavritoJavaTemp/KavritoJavaTemp.ino"), "void setup() {}\n");
    const QTemporaryDir build(QStringLiteral("/tmp/arduino_build_XXXXXX"));
    ASSERT_TRUE(build.isValid());
    const QByteArray flashData = TestBytes(64, 3);
    WriteFile(build, QStringLiteral("KavritoJavaTemp.ino.hex"), MakeHex(flashData, 0));
    WriteFile(build, QStringLiteral("build.options.json"), "{\"sketchLocation\": \"" + sketch.toUtf8() + "/KavritoJavaTemp.ino\"}");
    const QString image = build.filePath(QStringLiteral("KavritoJavaTemp.ino.hex"));

    const ProcessResult r = rig.run({QStringLiteral("program-flash"), QStringLiteral("--sketch"), sketch});
    EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(Lines(r.Out).contains(image)) << r.Out.toStdString();
    EXPECT_EQ(rig.Board.flash().left(flashData.size()), flashData);

    ArduinoPlaces places = ArduinoPlaces::Default();
    places.PreferencesFile =
        rig.write(QStringLiteral(".arduino15/preferences.txt"), "sketchbook.path=" + rig.path(QStringLiteral("Arduino")).toUtf8() + "\n");
    places.TempFolder = rig.path(QStringLiteral("tmp"));
    RecordedSession window(kRow);
    ArduinoTabState tab;
    SelectArduinoSketch(window.S, places, QStringLiteral("KavritoJavaTemp"), tab);
    EXPECT_EQ(window.S.FlashFile, image);
#endif
}

// A BASCOM-AVR program writes its EEPROM file in binary unless it asks for
// Intel HEX: both are loaded, the binary one from address 0.
TEST(CliProjects, BascomEepromInBinaryOrHex)
{
    const QByteArray bytes("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA", 10);
    const struct {
        const char* Name;
        QByteArray File;
        const char* Said;   // the load report's line, or empty
    } cases[] = {{"binary", bytes, "binary EEPROM file, 10 bytes"}, {"Intel HEX", MakeHex(bytes, 0), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ProjectRig rig;
        const QString project = rig.place("clock.bas", QStringLiteral("work/Clock/clock.bas"));
        rig.write(QStringLiteral("work/Clock/clock.hex"), MakeHex(TestBytes(64), 0));
        rig.write(QStringLiteral("work/Clock/clock.eep"), c.File);
        const ProcessResult r = rig.run({QStringLiteral("program-eeprom"), QStringLiteral("--project"), project});
        EXPECT_EQ(r.ExitCode, 0) << r.Out.toStdString() << r.Err.toStdString();
        EXPECT_EQ(r.Out.contains("binary EEPROM file"), *c.Said != 0) << r.Out.toStdString();
        if (*c.Said) {
            EXPECT_TRUE(Lines(r.Out).contains(QLatin1String(c.Said))) << r.Out.toStdString();
        }
        EXPECT_TRUE(r.Out.contains("(Page aligned, 32 Bytes of 1024 Bytes)")) << r.Out.toStdString();
        EXPECT_EQ(rig.Board.eeprom().left(10), bytes);
    }
}

// An image with no data records is never "programmed successfully".
TEST(CliProjects, ImagesWithoutDataAreRefused)
{
    const struct {
        const char* Name;
        QByteArray Content;
    } files[] = {{"empty file", ""}, {"other text", "not a hex file\nat all\n"}, {"end record only", ":00000001FF\n"}};
    for (const auto& f : files) {
        for (const char* command : {"program-flash", "verify-eeprom", "check"}) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(f.Name), QLatin1String(command)).toStdString());
            ProjectRig rig;
            const QString file = rig.write(QStringLiteral("nothing.hex"), f.Content);
            QStringList args{QLatin1String(command), file};
            if (QLatin1String(command) == QLatin1String("check"))
                args = QStringList{QStringLiteral("check"), QStringLiteral("--flash"), file};
            const ProcessResult r = rig.run(args);
            EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString();
            const QStringList lines = Lines(r.Out);
            const qsizetype name = lines.indexOf(file);
            ASSERT_GE(name, 0) << r.Out.toStdString();
            EXPECT_EQ(lines.value(name + 1), QStringLiteral("Warning: no data records in this file"));
            EXPECT_TRUE(Lines(r.Err).value(Lines(r.Err).size() - 1).endsWith(QStringLiteral(": no data records in ") + file))
                << r.Err.toStdString();
            EXPECT_TRUE(rig.Board.frames().empty());
        }
    }
}

// The Arduino IDE writes an EEPROM image without data records for every
// sketch: named beside the flash image it is skipped, alone it is refused,
// and so is a file of another kind in its place.
TEST(CliProjects, EepromImageWithoutDataBesideTheFlashIsSkipped)
{
    const QByteArray endOnly(":00000001FF\r\n");
    const struct {
        const char* Name;
        QStringList Args;  // {HEX} and {EEP} stand for the two files
        QByteArray Eeprom;
        int Exit;
        const char* Err;   // the end of standard error's last line, or empty
    } cases[] = {
        {"check with both", {"check", "--flash", "{HEX}", "--eeprom", "{EEP}"}, endOnly, 0, ""},
        {"program with both", {"program", "--flash", "{HEX}", "--eeprom", "{EEP}"}, endOnly, 0, ""},
        {"the EEPROM alone", {"program", "--eeprom", "{EEP}"}, endOnly, 1, ": no data records in {EEP}"},
        {"program-eeprom", {"program-eeprom", "{EEP}"}, endOnly, 1, ": no data records in {EEP}"},
        {"an ELF file for the EEPROM", {"program", "--flash", "{HEX}", "--eeprom", "{EEP}"},
         QByteArray("\x7F" "ELF\x01\x01\x01\x00", 8), 1, ": {EEP} is an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one"},
    };
    const QByteArray flashData = TestBytes(300, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ProjectRig rig;
        const QString hex = rig.write(QStringLiteral("build/Blink.ino.hex"), MakeHex(flashData, 0));
        const QString eep = rig.write(QStringLiteral("build/Blink.ino.eep"), c.Eeprom);
        QStringList args;
        for (const QString& a : c.Args)
            args << QString(a).replace(QStringLiteral("{HEX}"), hex).replace(QStringLiteral("{EEP}"), eep);
        const ProcessResult r = rig.run(args);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Out.toStdString() << r.Err.toStdString();
        const QStringList lines = Lines(r.Out);
        if (c.Exit == 0) {
            EXPECT_TRUE(lines.contains(QStringLiteral("Eeprom Memory: no data records in %1, nothing to write; skipped.").arg(eep)))
                << r.Out.toStdString();
            EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
        } else {
            EXPECT_TRUE(Lines(r.Err).value(Lines(r.Err).size() - 1).endsWith(QString::fromUtf8(c.Err).replace(QStringLiteral("{EEP}"), eep)))
                << r.Err.toStdString();
        }
        if (args.front() == QLatin1String("program") && c.Exit == 0) {
            EXPECT_EQ(lines.value(lines.size() - 1), QStringLiteral("Programming Flash + Eeprom Memory was successful."));
            EXPECT_TRUE(lines.contains(QStringLiteral("Eeprom Memory: no image, skipped."))) << r.Out.toStdString();
            EXPECT_EQ(rig.Board.flash().left(flashData.size()), flashData);
            EXPECT_EQ(rig.Board.eeprom(), QByteArray(rig.Board.eeprom().size(), '\xFF')) << "nothing written to the EEPROM";
        } else {
            EXPECT_TRUE(rig.Board.frames().empty());
        }
    }
}

// A build's other outputs, a folder, a binary with a line that starts as a
// record: the load report and the failure line say what the file is, or
// where its record cannot be read.
TEST(CliProjects, FilesThatAreNoIntelHexAreNamed)
{
    const struct {
        const char* Name;
        QByteArray Content; // null: a folder
        const char* Said;   // the load report's line after the file name
        const char* Why;    // the end of the failure line; {FILE} stands for the file
    } cases[] = {
        {"ELF", QByteArray("\x7F" "ELF\x01\x01\x01\x00\x00\x00", 10),
         "Warning: this is an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one",
         ": {FILE} is an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one"},
        {"raw binary", QByteArray("\x0C\x94\x34\x00\x0C\x94\x3E\x00", 8),
         "Warning: this is a raw binary file; Kavrito reads Intel HEX: `avr-objcopy -I binary -O ihex` makes one",
         ": {FILE} is a raw binary file; Kavrito reads Intel HEX: `avr-objcopy -I binary -O ihex` makes one"},
        {"S-records", "S1130000285F245F2212226A000424290008237C2A\nS9030000FC\n",
         "Warning: this is an S-record file; Kavrito reads Intel HEX: `avr-objcopy -I srec -O ihex` makes one",
         ": {FILE} is an S-record file; Kavrito reads Intel HEX: `avr-objcopy -I srec -O ihex` makes one"},
        {"binary with a line that starts as a record", QByteArray("\x0C\x94\n\n:\x01\x00\x0C", 8), "No Hex-Number (line 3)",
         ": No Hex-Number (line 3)"},
        {"a folder", QByteArray(), "Clear Flash Memory Buffer", ": Flash Hex File is a directory: {FILE}"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"check", "program-flash"}) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(QLatin1String(c.Name), QLatin1String(command)).toStdString());
            ProjectRig rig;
            const QString file = c.Content.isNull() ? rig.path(QStringLiteral("build.hex")) : rig.write(QStringLiteral("image.hex"), c.Content);
            if (c.Content.isNull())
                QDir().mkpath(file);
            QStringList args{QLatin1String(command), file};
            if (QLatin1String(command) == QLatin1String("check"))
                args.insert(1, QStringLiteral("--flash"));
            const ProcessResult r = rig.run(args);
            EXPECT_EQ(r.ExitCode, 1) << r.Out.toStdString();
            const QStringList lines = Lines(r.Out);
            EXPECT_TRUE(lines.contains(QLatin1String(c.Said))) << r.Out.toStdString();
            EXPECT_FALSE(r.Out.contains("no data records")) << r.Out.toStdString();
            const QString last = Lines(r.Err).value(Lines(r.Err).size() - 1);
            EXPECT_TRUE(last.endsWith(QString::fromUtf8(c.Why).replace(QStringLiteral("{FILE}"), file))) << last.toStdString();
            EXPECT_TRUE(rig.Board.frames().empty());
        }
    }
}

}  // namespace
