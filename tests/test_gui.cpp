// The main window driven offscreen: first run, settings round trip, target
// change, a real "Program Flash" against the virtual board, the connect
// dialog, closing during a job, the debug window, the project tabs.
#include "CloseSignals.h"
#include "ConnectDialog.h"
#include "DebugWindow.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "ScreenPlacement.h"
#include "RecentBox.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "WidgetLookup.h"
#include "VirtualBoard.h"
#include "PortBox.h"
#include "Widgets.h"

#include "app/Settings.h"
#include "memory/MicroModul.h"
#include "projects/ProjectKinds.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolTip>
#include <QWheelEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include <unistd.h>

namespace {

// Drives the real main window inside the test process: tests find controls by object name, click
// them, and check labels, log text, session state and stored settings. One QApplication serves the
// whole run, while a fixture test gets fresh temporary folders and scripted dialog answers and
// builds its windows from them. Hardware jobs talk to a VirtualBoard that must be started before
// the window opens, since its device path becomes the port. Jobs run beside the window, so a test
// clicks, then keeps the event loop turning until the job ends, and QTimer lambdas play the user
// meanwhile. Settings files and dialog answers have to be in place before the step that reads
// them.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps a reference to argc and the argv pointer for as long as it lives, so
        // both need static storage. As locals of SetUp() they would be gone once it returns. The
        // name is a writable array because argv takes char*, not a string literal.
        static int argc = 1;
        static char name[] = "kavrito-gui-test";
        static char* argv[] = {name, nullptr};
        // Built here and not in a static initialiser: GoogleTest calls SetUp() after main() has
        // started and before the first test, and no QWidget may be constructed before the
        // application object exists.
        App = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application after the last test while main() is still running. Left to the
    // destructor, it would go whenever GoogleTest deletes its environments.
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
// The registration has to happen before RUN_ALL_TESTS(), so it runs as the initialiser of a
// namespace constant. GoogleTest takes ownership of the environment, so nothing here may delete
// it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Answers every dialog as the test says; nothing waits for a human.
class ScriptedDialogs : public Dialogs {
public:
    // Stays in force until a test changes it, so repeated clicks on load buttons get the same
    // path. A test that just wants to see a dialog requested clears it, and then no path is handed
    // back.
    QString OpenAnswer;
    QString SaveAnswer;
    bool QuestionAnswer = false;
    // One entry per dialog call, in call order, starting with its kind: "open: ", "save: ", "info:
    // ", "question: " or "error: ". Tests look at the last entry, search for a text, or clear the
    // list before a step and then count what that step produced.
    QStringList Seen;

    // The real file dialog instead of OpenAnswer.
    bool RealOpen = false;

    QString getOpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override
    {
        // Recorded before the answer is given, so the request is on the list even while a real
        // dialog is still open. The folder is part of the entry because the tests check where a
        // dialog starts as well as its title.
        Seen << QStringLiteral("open: ") + title + QStringLiteral(" @ ") + folder;
        // With RealOpen the base class runs its modal dialog and this call does not return until
        // that dialog is gone. A test that sets the flag therefore needs a timer or signal already
        // prepared to end it.
        return RealOpen ? Dialogs::getOpenFileName(parent, title, folder, filter) : OpenAnswer;
    }
    QString getSaveFileName(QWidget*, const QString& title, const QString&, const QString&, const QString&) override
    {
        // Returns the path without looking at the disk. Whether an existing file may be replaced
        // is asked separately through question(), so a save over an existing file leaves both a
        // "save: " and a "question: " entry.
        Seen << QStringLiteral("save: ") + title;
        return SaveAnswer;
    }
    void information(QWidget*, const QString& caption, const QString& text) override
    {
        Seen << QStringLiteral("info: ") + caption + QStringLiteral(": ") + text;
    }
    bool question(QWidget*, const QString& caption, const QString& text) override
    {
        Seen << QStringLiteral("question: ") + caption + QStringLiteral(": ") + text;
        // False by default, so a question the test did not foresee is declined. For the overwrite
        // question that means the existing file keeps its content.
        return QuestionAnswer;
    }
    void error(QWidget*, const QString& text) override { Seen << QStringLiteral("error: ") + text; }
};

// GoogleTest builds a new fixture object for each test, so settings, image files and answers do
// not leak from one test to the next. The window holds a plain pointer to Answers; since windows
// are locals of the test body, they are destroyed before the fixture's members.
class Gui : public ::testing::Test {
protected:
    // Root of the settings. It outlives the windows of one test, so a second open() in the same
    // test reads what the first window saved on closing. That is how the round trips are checked.
    QTemporaryDir Config;
    QTemporaryDir Files;
    QTemporaryDir ProgramFolder;
    ScriptedDialogs Answers;

    // Builds a window on the fixture's folders and returns it unshown; tests that need exposure,
    // focus or a visible state call show() themselves. The constructor already reads the settings,
    // so a test has to write its ini values before calling this. With an empty port the stored or
    // default port applies.
    std::unique_ptr<MainWindow> open(const QString& port = QString())
    {
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.PortOverride = port;
        o.DialogProvider = &Answers;
        auto w = std::make_unique<MainWindow>(o);
        // Neither file is ever created in the tests, so an Arduino installation on the machine
        // cannot influence the results. They are set after construction and so affect only lookups
        // made from here on.
        w->arduinoFolders().PreferencesFile = Files.filePath(QStringLiteral("no-preferences.txt"));
        w->arduinoFolders().Ide2CliConfig = Files.filePath(QStringLiteral("no-cli.yaml"));
        return w;
    }
    // Makes a new object for each call on the same root, so a check after closing the window
    // starts from the file on disk and not from an object that was filled earlier.
    SettingsFile settings() { return SettingsFile(nullptr, Config.path()); }
    QString iniText()
    {
        QFile f(settings().FilePath());
        // Opened without QIODevice::Text, so line ends arrive as they are stored. Checks such as
        // "FirstStart=0\r\n" depend on seeing the carriage return.
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    QString hexFile(const QString& name, int bytes, uint32_t address = 0)
    {
        // Fills the image with one byte value, so board memory can be compared with a plain
        // QByteArray of 0x5A. For example hexFile("app.hex", 700) describes 700 bytes from address
        // 0. A second call with the same name describes the same path in Files.
        return WriteFile(Files, name, MakeHex(QByteArray(bytes, 0x5A), address));
    }
    static QStringList items(const QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    // Picks entry `index` as a user would (the activated signal).
    static void choose(QComboBox* c, int index)
    {
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // Clicks a job's button; the job runs beside the window, so this waits
    // for its transcript to have reached the window.
    static void runJob(MainWindow& w, const char* button)
    {
        Control<QPushButton>(w, button)->click();
        // The condition is tested before the first wait, so the click must already have marked the
        // job as running when it returns; a job that started later would look finished. A time-out
        // marks the test as failed but lets it go on, so the checks that follow still run and show
        // the state reached.
        EXPECT_TRUE(waitFor([&] { return !w.jobRunning(); }, 120000)) << button;
    }

    // Polls the condition and processes events between polls. Timers, posted events and the
    // results of a job reach the window on this thread, so a plain sleep would keep the awaited
    // change from happening. A condition that already holds returns at once without turning the
    // event loop. The limit is checked between rounds and can be overrun by one 20 ms wait plus
    // the handlers run in it.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
};

TEST_F(Gui, FirstRunState)
{
    // Config is an empty folder here, so the values below are the window's own defaults and
    // nothing comes from a stored file.
    auto w = open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The smallest size: wider only where the font needs more room, and no
    // wider than the screen leaves room for inside the frame (this screen is
    // 800 pixels wide: the window's sheet scrolls there).
    const QMargins frame = FrameMarginsOf(w.get());
    // The width available to the window's contents, since width() and minimumWidth() leave out the
    // frame. With an 800 pixel screen and frame margins of 2 on each side, room is 796; that is
    // below 950, so the minimum width has to be exactly 796.
    const int room = screen.width() - frame.left() - frame.right();
    EXPECT_EQ(w->size(), QSize(w->minimumWidth(), 580));
    if (room < 950)
        EXPECT_EQ(w->minimumWidth(), room);
    else
        EXPECT_GE(w->minimumWidth(), 950);
    // Centred with its frame.
    EXPECT_EQ(w->x(), (screen.width() - w->width() - frame.left() - frame.right()) / 2);
    // The expression ignores the frame's top and bottom margins, hence the tolerance of 40 pixels
    // around the centre.
    EXPECT_NEAR(w->y(), (screen.height() - 580) / 2, 40);
    // On a screen lower than the window the centred position would be negative: 500 pixels of
    // height give (500 - 580) / 2 = -40. The tolerance above would accept that, this check does
    // not, so the title bar stays reachable.
    EXPECT_GE(w->y(), 0);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Kavrito"));
    EXPECT_EQ(Control<TargetComboBox>(*w, "ComboBox_Target")->currentIndex(), 0);
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppStart")->text(), QStringLiteral("0x000000"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppEnd")->text(), QStringLiteral("0x01EFFF"));
    // The end address is inclusive, so the size is one more than the end: 0x01EFFF + 1 = 0x1F000 =
    // 126976. The EEPROM labels follow the same rule, 0x000FFF + 1 = 4096.
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppSize")->text(), QStringLiteral("126976 Byte"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_EepromEnd")->text(), QStringLiteral("0x000FFF"));
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_EepromSize")->text(), QStringLiteral("4096 Byte"));
    EXPECT_TRUE(Control<QCheckBox>(*w, "CheckBox_A_FlashVerify")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*w, "CheckBox_A_EepromVerify")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*w, "CheckBox_A_EraseEntireEeprom")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*w, "CheckBox_PA_SearchUpdates")->isChecked());
    // NoFile means that nothing was chosen. It is a different state from NotFound, which the tests
    // see when a path was chosen but the file is missing.
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::NoFile);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::NoFile);
    for (QPushButton* b : {Control<QPushButton>(*w, "SpeedButton_A_FlashProgram"), Control<QPushButton>(*w, "SpeedButton_A_FlashVerify"), Control<QPushButton>(*w, "SpeedButton_SaveFlashFileAs"),
                           Control<QPushButton>(*w, "SpeedButton_A_EepromProgram"), Control<QPushButton>(*w, "SpeedButton_A_EepromVerify"), Control<QPushButton>(*w, "SpeedButton_SaveEepromFileAs")})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Erasing needs no image, so these two are enabled from the start, while programming,
    // verifying and saving wait for a loaded file.
    EXPECT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_FlashErase")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_EepromErase")->isEnabled());
    EXPECT_EQ(Control<QTabWidget>(*w, "PageControl_Projects")->currentIndex(), 0);
    EXPECT_TRUE(Control<QRadioButton>(*w, "RadioButton_Debug")->isChecked());
    EXPECT_EQ(w->session().ComPortName, DefaultComPortName());
    EXPECT_EQ(Control<QLabel>(*w, "StaticText_StatusBar")->text(), VersionText());
    EXPECT_TRUE(Control<QLabel>(*w, "Label_MainMenu1")->font().bold());
    EXPECT_EQ(Control<QLabel>(*w, "Label_MainMenu1")->property("tag").toInt(), 1);
    // The debug window exists hidden from the start and receives the trace
    // from then on (the start-up target lines come before it).
    ASSERT_NE(w->debugWindow(), nullptr);
    EXPECT_FALSE(w->debugWindow()->isVisible());
    EXPECT_EQ(w->debugWindow()->Log()->plainLog(), QStringLiteral("Debug Window\n"));
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(3);
    // QComboBox sends activated() for a user's choice and not for setCurrentIndex(), so the signal
    // is emitted by hand to run the window's target change. The same pair of calls stands wherever
    // a test picks another board.
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(3);
    EXPECT_TRUE(w->debugWindow()->Log()->plainLog().contains(QStringLiteral("\nModulName: Corvex-D\n")));
}

TEST_F(Gui, SettingsRoundTripWithEdgeCases)
{
    {
        SettingsFile ini = settings();
        const QString r = QStringLiteral("RescentFiles");
        ini.WriteIniValue(r, QStringLiteral("FlashFile_0"), QStringLiteral("/a/one.hex"));
        // Index 1 is left out on purpose. The two lists treat a gap differently: the flash list
        // carries on and shows both files, while the Arduino list below ends at its first gap, so
        // "Lost" at index 2 does not appear.
        ini.WriteIniValue(r, QStringLiteral("FlashFile_2"), QStringLiteral("/a/three.hex"));
        ini.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_0"), QStringLiteral("Blink"));
        ini.WriteIniValue(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_2"), QStringLiteral("Lost"));
        // Values outside their range: there are five tabs, so 9 has to fall back to tab 0, and 5
        // is no configuration, so Debug is selected. kModulCount is the first row past the board
        // table and must lead to row 0.
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("PageControl_Projects"), 9);
        ini.WriteIniValue(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), 5);
        ini.WriteIniValue(QStringLiteral("ProgramOptions"), QStringLiteral("MicrocontrollerModul"), kModulCount);
        ini.WriteIniValue(QStringLiteral("ProgramOptions"), QStringLiteral("EraseEntireFlashMemory"), true);
        ini.WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("ttyGONE7"));
    }
    {
        auto w = open();
        EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")), (QStringList{QStringLiteral("/a/one.hex"), QStringLiteral("/a/three.hex")}));
        // The list is filled but no entry is chosen, so opening the window loads none of the
        // remembered files.
        EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->currentIndex(), -1);
        EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_Arduino")), QStringList{QStringLiteral("Blink")});
        EXPECT_EQ(Control<QTabWidget>(*w, "PageControl_Projects")->currentIndex(), 0);
        EXPECT_TRUE(Control<QRadioButton>(*w, "RadioButton_Debug")->isChecked());
        EXPECT_EQ(Control<TargetComboBox>(*w, "ComboBox_Target")->currentIndex(), 0); // a row outside the table selects the first board
        EXPECT_EQ(w->session().CurrentModul.ModulName, QStringLiteral("CORVEX-A"));
        EXPECT_TRUE(Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->isChecked());
        EXPECT_TRUE(w->session().Options.EraseEntireFlash);
        // A port that is gone stays listed and selected.
        EXPECT_EQ(Control<PortComboBox>(*w, "ComboBox_ComPort")->currentText(), QStringLiteral("ttyGONE7"));

        // From here the window is changed in ways that differ from both the defaults and the file
        // above, so the values read back after closing can only come from this window's save.
        Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(2);
        Control<QRadioButton>(*w, "RadioButton_Release")->setChecked(true);
        Control<QCheckBox>(*w, "CheckBox_A_FlashVerify")->setChecked(false);
        Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(5);
        emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(5);
        w->move(40, 30);
        // Closing is what writes the settings. The enclosing block then destroys the window, so
        // the file is complete and nobody else holds it when it is read below.
        EXPECT_TRUE(w->close());
    }
    const QString text = iniText();
    EXPECT_TRUE(text.contains(QStringLiteral("FirstStart=0\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("FlashFile_0=/a/one.hex\r\nFlashFile_2=/a/three.hex\r\n")) ||
                text.contains(QStringLiteral("FlashFile_1=/a/three.hex")));
    SettingsFile ini = settings();
    const QString r = QStringLiteral("RescentFiles");
    // The gap closed on loading, so the list [one, three] is written as FlashFile_0 and
    // FlashFile_1. This section is not emptied before writing, which is why the old FlashFile_2
    // still reads "/a/three.hex" too. The Arduino section is emptied, so its old index 2 is gone.
    EXPECT_EQ(ini.readString(r, QStringLiteral("FlashFile_1"), QString()), QStringLiteral("/a/three.hex"));
    EXPECT_EQ(ini.readString(r, QStringLiteral("FlashFile_2"), QString()), QStringLiteral("/a/three.hex")); // stale, kept
    EXPECT_EQ(ini.readString(QStringLiteral("ArduinoSketchFiles"), QStringLiteral("ArduinoProject_2"), QStringLiteral("none")),
              QStringLiteral("none")); // section erased first
    // The default -9 differs from the expected values, so a key that was not written fails the
    // check instead of passing by accident. The same trick is used with the boolean and string
    // defaults in these tests.
    EXPECT_EQ(ini.readInt(QStringLiteral("ProgramOptions"), QStringLiteral("MicrocontrollerModul"), -9), 5);
    EXPECT_EQ(ini.readInt(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), -9), 1);
    EXPECT_EQ(ini.readInt(QStringLiteral("System"), QStringLiteral("PageControl_Projects"), -9), 2);
    EXPECT_FALSE(ini.readBool(QStringLiteral("ProgramOptions"), QStringLiteral("VerifyFlash_AfterProgramming"), true));
    EXPECT_EQ(ini.readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QString()), QStringLiteral("ttyGONE7"));

    auto again = open();
    // A screen too narrow for the stored place moves the frame left until
    // its right edge is on the screen.
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // The expected x with numbers: on an 800 pixel screen a 796 pixel window with margins of 2 and
    // 2 leaves 800 - 796 - 4 = 0, so min(40, 0) puts it at 0. On a 1920 pixel screen with a 950
    // pixel window the stored 40 stands.
    const QMargins frame = FrameMarginsOf(again.get());
    EXPECT_EQ(again->pos(), QPoint(std::min(40, screenWidth - again->width() - frame.left() - frame.right()), 30));
    EXPECT_EQ(Control<TargetComboBox>(*again, "ComboBox_Target")->currentIndex(), 5);
    EXPECT_EQ(Control<QLabel>(*again, "Label_A_Info_AppStart")->text(), QStringLiteral("0x004800"));
    EXPECT_FALSE(Control<QCheckBox>(*again, "CheckBox_A_FlashVerify")->isChecked());
}

TEST_F(Gui, WindowPlacementClampsToTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    {
        SettingsFile ini = settings();
        // Marks the file as left by an earlier run, so the stored geometry is what is tried here
        // and not the centred place of a first start.
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("FirstStart"), false);
        // The values break the limits one by one: the left edge leaves 120 pixels for a window of
        // 1000, the top is above the screen, and the height is under the minimum. On a 1920 pixel
        // screen with margins of 2 and 2, x becomes 1920 - 1000 - 4 = 916, y becomes 0 and the
        // height 580.
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowLeft"), screen.width() - 120);
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowTop"), -20);
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowWidth"), 1000);
        ini.WriteIniValue(QStringLiteral("System"), QStringLiteral("WindowHeight"), 100);
    }
    auto w = open();
    // The stored width where the screen has room for it, and the stored
    // height raised to the minimum.
    const QMargins frame = FrameMarginsOf(w.get());
    EXPECT_EQ(w->width(), std::min(1000, screen.width() - frame.left() - frame.right()));
    EXPECT_EQ(w->height(), 580);
    // Flush with the right edge, frame included.
    EXPECT_EQ(w->x(), screen.width() - w->width() - frame.left() - frame.right());
    EXPECT_EQ(w->y(), 0);
}

TEST_F(Gui, TargetChangeWithAndWithoutFiles)
{
    auto w = open();
    // Gives the log some content, so that the empty log after the target change proves it was
    // cleared and was not just unused.
    w->session().Log.LogLine(0, 0, QStringLiteral("old text"));
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(4);
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(4);
    EXPECT_EQ(w->mainLog()->plainLog(), QString());
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppEnd")->text(), QStringLiteral("0x007FFF"));
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::NoFile);

    // A flash file at 0x10000: fine for CORVEX-C, beyond the flash of CORVEX-E.
    Answers.OpenAnswer = hexFile(QStringLiteral("high.hex"), 64, 0x10000);
    // The 64 bytes start at 0x10000, above this board's last flash address 0x007FFF, so the file
    // is read but marked Invalid.
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Invalid);
    // Only the target changes now; no dialog is answered again. The window has to read the same
    // file once more against the new board's flash size, and the status turns from Invalid to
    // Loaded.
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(2);
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(2);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->isEnabled());
    EXPECT_TRUE(w->mainLog()->plainLog().startsWith(QStringLiteral("READ FLASH HEX FILE\n") + Answers.OpenAnswer));
}

TEST_F(Gui, ProgramFlashAgainstTheVirtualBoard)
{
    BoardOptions bo;
    // Matches row 0, the target a first start selects. A board of another row would not be
    // accepted and the connect prompt would come up instead of the transfer.
    bo.TargetRow = 0;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    Answers.OpenAnswer = hexFile(QStringLiteral("app.hex"), 700);
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    ASSERT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->isEnabled());
    // Adds the erase step, so the transcript below has all four stages: erase, program, verify and
    // start.
    Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->setChecked(true);

    bool lockedDuring = false;
    bool closeRefused = false;
    int progressMax = 0;
    QTimer probe;
    probe.setInterval(5);
    // The timer fires on the window's own thread while runJob() turns the event loop, so the
    // lambda can look at widgets directly in the middle of the job. Its results are kept in locals
    // because the state is gone once the job ends.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Locked: the job panel's controls are off (the log stays readable).
        if (w->jobRunning() && !Control<QWidget>(*w, "SpeedButton_A_FlashProgram")->isEnabled() &&
            !Control<QWidget>(*w, "CheckBox_A_EraseEntireFlash")->isEnabled()) {
            lockedDuring = true;
            if (!closeRefused)
                closeRefused = !w->close() && w->isVisible() == w->isVisible();
            // The bar is back at 0 when the job is over, so movement can be shown only by the
            // largest value seen on the way.
            progressMax = std::max(progressMax, Control<QProgressBar>(*w, "ProgressBar1")->value());
        }
    });
    w->show();
    probe.start();
    runJob(*w, "SpeedButton_A_FlashProgram");
    probe.stop();

    // Compares the whole log and not just parts of it, so an extra line, a missing stage or a
    // changed order fails as well.
    EXPECT_EQ(w->mainLog()->plainLog(), QStringLiteral("PROGRAM FLASH MEMORY\n"
                                                       "Erase Flash Memory ... OK\n"
                                                       "Program Flash Memory ... OK\n"
                                                       "Verify Flash Memory ... OK\n"
                                                       "Start Application.\n\n"
                                                       "Programming Flash Memory was successful.\n"));
    EXPECT_TRUE(lockedDuring);
    EXPECT_TRUE(closeRefused);
    EXPECT_GT(progressMax, 0);
    EXPECT_EQ(Control<QProgressBar>(*w, "ProgressBar1")->value(), 0);
    EXPECT_TRUE(Control<QWidget>(*w, "Panel_Programming")->isEnabled());
    EXPECT_TRUE(w->session().Idle());
    const QByteArray flash = board.flash();
    EXPECT_EQ(flash.left(700), QByteArray(700, 0x5A));
    // The image ends at 700, and the file says nothing about the 68 bytes from there to 768. After
    // the erase they must hold 0xFF, so bytes without data are neither skipped with old content
    // nor filled with something else.
    EXPECT_EQ(flash.mid(700, 68), QByteArray(68, '\xFF'));
    EXPECT_TRUE(w->debugWindow()->Log()->plainLog().contains(QStringLiteral("Bootloader: Programm Flash")));
    EXPECT_TRUE(w->close()); // allowed again after the job
}

// Nanoseconds this thread has waited for a CPU so far (the kernel's scheduler
// statistics; 0 where there are none): on a loaded machine that wait is the
// machine's, not the window's.
qint64 RunQueueWaitNs()
{
    // thread-self names the thread that reads the file, so the function has to be called on the
    // thread being measured. The timer lambda in the next test does that, as it runs on the
    // window's thread.
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    // The kernel writes three numbers: time on the CPU, time waiting for one, and the count of
    // time slices. "5000 1200 7\n" is trimmed and split into three fields, and field 1 gives 1200.
    // A line with fewer than two fields yields 0, which means nothing is subtracted.
    const QList<QByteArray> fields = stats.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

TEST_F(Gui, TheWindowNeverWaitsForTheWireWhileAPageGoesUnanswered)
{
    // The third page's acknowledgement is lost: the job waits out its
    // time-out on the line, and the window must not wait with it.
    BoardOptions bo;
    bo.Faults = {{'B', 3, true}};
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    // The image has to reach a third page, or the fault set above would not strike and the job
    // would end normally.
    Answers.OpenAnswer = hexFile(QStringLiteral("app.hex"), 3000);
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    // The longest time between two turns of the window's event loop, less
    // the time the thread only waited for a CPU.
    QElapsedTimer clock;
    // -1 says that no tick has happened yet. The first tick then just sets the starting point and
    // does not measure a gap.
    qint64 last = -1;
    qint64 lastWait = 0;
    qint64 worst = 0;
    int clicksDuringTheJob = 0;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 wait = RunQueueWaitNs();
        // With ticks at 100 ms and 160 ms and 20 ms more of CPU wait in between, the gap counts as
        // 60 - 20 = 40 ms. The timer's own 10 ms interval is part of the figure, so even an idle
        // loop does not give 0.
        if (last >= 0)
            worst = std::max(worst, (now - last - (wait - lastWait)) / 1000000);
        // Stored before the early return below, so ticks outside the job move the starting point
        // too and the idle time before the job is not taken for one long stall.
        last = now;
        lastWait = wait;
        if (!w->jobRunning())
            return;
        ++clicksDuringTheJob;
        // Clicks a job button in the middle of a job. It has to be without effect, which the
        // board's frame count confirms at the end.
        QTest::mouseClick(Control<QPushButton>(*w, "SpeedButton_A_FlashVerify"), Qt::LeftButton);
        // Paints at once and not at the next paint event, so a window that could not draw during
        // the time-out would show up as a longer gap.
        w->repaint();
    });
    // The clock has to run before the timer can fire, as nsecsElapsed() has no defined result on a
    // QElapsedTimer that was not started.
    clock.start();
    user.start();
    runJob(*w, "SpeedButton_A_FlashProgram");
    user.stop();

    const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("PROGRAM FLASH MEMORY"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Program Flash Memory ... ")));
    // The error text may stand on a line of its own or at the end of the unfinished progress line;
    // both forms are accepted.
    EXPECT_TRUE(lines.contains(QStringLiteral("ERROR: Not successful!")) ||
                lines[1].endsWith(QStringLiteral("ERROR: Not successful!")));
    EXPECT_EQ(board.countFrames('g'), 0); // the clicks on Verify started nothing
    EXPECT_GT(clicksDuringTheJob, 50);    // the job took its time-out while the test clicked
#if defined(__SANITIZE_ADDRESS__)
    const qint64 bound = 250; // instrumented code on a shared machine
#else
    const qint64 bound = 100;
#endif
    // Puts the measured value into the test report even when the test passes, so a slow drift
    // towards the bound can be seen.
    RecordProperty("worst_stall_ms", static_cast<int>(worst));
    EXPECT_LT(worst, bound) << "the window's event loop stalled for " << worst << " ms";
}

TEST_F(Gui, TheConnectPromptNamesTheBoardThatAnswersInsteadOfAskingForAReset)
{
    BoardOptions bo;
    bo.TargetRow = 1; // a CORVEX-B on the port; the window wants a CORVEX-A
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    w->show();
    QString prompt;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!w->connectDialog()->isVisible())
            return;
        // The text is read before the click on Abort, because that click ends the prompt and the
        // job with it.
        prompt = Control<QLabel>(*w->connectDialog(), "Label1")->text();
        w->connectDialog()->AbortButton()->click();
    });
    user.start();
    // Erasing the EEPROM needs no image file, so it is the shortest way to make the window
    // connect. The other prompt tests use it for the same reason.
    runJob(*w, "SpeedButton_A_EepromErase");
    user.stop();
    const QString named = QStringLiteral("A bootloader answers on %1 as CORVEX-B, not as CORVEX-A").arg(board.devicePath());
    EXPECT_TRUE(prompt.startsWith(named)) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(QStringLiteral("To start Bootloader please press Reset Button.")));
    // The user should find the wrong board named after the prompt is gone too, so the same
    // sentence, closed with a full stop, has to be in the log.
    EXPECT_TRUE(w->mainLog()->plainLog().contains(named + QLatin1Char('.'))) << w->mainLog()->plainLog().toStdString();
}

TEST_F(Gui, ConnectDialogAfterTwentySilentAttemptsAndAbort)
{
    BoardOptions bo;
    // Far more silent attempts than the test can use up, so the board does not answer and the
    // prompt has to appear.
    bo.SilentAttempts = 1000000;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    w->show();
    QTimer abort;
    abort.setInterval(20);
    int attemptsWhenShown = -1;
    QObject::connect(&abort, &QTimer::timeout, [&] {
        if (w->connectDialog()->isVisible()) {
            // Counts the connection attempts the board has seen when the prompt is first noticed.
            // The timer looks every 20 ms and attempts go on meanwhile, so the checks below allow
            // 20 to 23 and not exactly 20.
            attemptsWhenShown = board.countFrames('S');
            EXPECT_EQ(w->connectDialog()->windowTitle(), QStringLiteral("Kavrito Message"));
            w->connectDialog()->AbortButton()->click();
        }
    });
    abort.start();
    runJob(*w, "SpeedButton_A_EepromErase");
    abort.stop();
    EXPECT_GE(attemptsWhenShown, 20);
    EXPECT_LE(attemptsWhenShown, 23);
    EXPECT_FALSE(w->connectDialog()->isVisible());
    const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("ERASE EEPROM MEMORY"));
    EXPECT_EQ(lines[1], QStringLiteral("ERROR: Not successful!"));
    EXPECT_EQ(lines[3], QStringLiteral("Can not connect to Bootloader!"));
    EXPECT_TRUE(Control<QWidget>(*w, "Panel_Programming")->isEnabled());
}

TEST_F(Gui, DebugWindowToggleNeedsTheMarkerFile)
{
    auto w = open();
    w->show();
    auto ctrlHome = [&] { QTest::keyClick(w.get(), Qt::Key_Home, Qt::ControlModifier); };
    ctrlHome(); // no marker file: nothing happens
    ASSERT_NE(w->debugWindow(), nullptr);
    EXPECT_FALSE(w->debugWindow()->isVisible());

    // Created after the window was opened, so the window has to look for the marker when the keys
    // are pressed and not once at the start. An empty file is enough.
    QFile marker(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    ctrlHome(); // the hidden window exists: nothing to show
    ASSERT_NE(w->debugWindow(), nullptr);
    EXPECT_FALSE(w->debugWindow()->isVisible());
    ctrlHome(); // destroys it
    EXPECT_EQ(w->debugWindow(), nullptr);
    // Logs a debug message while no debug window exists. This must do no harm, and the message
    // must not turn up in the window created next, whose log has to hold nothing but its first
    // line.
    w->session().Log.DebugMessage(0, 0, QStringLiteral("nobody listens"));
    ctrlHome(); // a new one, shown, starting with its first line
    ASSERT_NE(w->debugWindow(), nullptr);
    EXPECT_TRUE(w->debugWindow()->isVisible());
    EXPECT_EQ(w->debugWindow()->Log()->plainLog(), QStringLiteral("Debug Window\n"));
    ctrlHome();
    EXPECT_EQ(w->debugWindow(), nullptr);
}

TEST_F(Gui, AboutPanelAndSaveAs)
{
    auto w = open();
    w->showAbout();
    // isVisibleTo() asks whether the panel would be seen if the window were shown. The window
    // stays unshown in this test, so isVisible() would be false in both states.
    EXPECT_TRUE(Control<QWidget>(*w, "Panel_About")->isVisibleTo(w.get()));
    Control<QPushButton>(*w, "SpeedButton_About_OK")->click();
    EXPECT_FALSE(Control<QWidget>(*w, "Panel_About")->isVisibleTo(w.get()));

    const QString source = hexFile(QStringLiteral("src.hex"), 32);
    Answers.OpenAnswer = source;
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    // An existing file with content of its own makes the save ask first. With the answer No it has
    // to keep "keep me", and with Yes it is replaced below.
    const QString target = WriteFile(Files, QStringLiteral("existing.hex"), "keep me");
    Answers.SaveAnswer = target;
    Answers.QuestionAnswer = false;
    Control<QPushButton>(*w, "SpeedButton_SaveFlashFileAs")->click();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    f.close();
    // The folder is remembered as soon as a path is chosen, even though the overwrite was then
    // declined and the window is still open. It is stored with a closing slash.
    EXPECT_EQ(settings().readString(QStringLiteral("ProgramOptions"), QStringLiteral("RecentSaveDir"), QString()),
              Files.path() + QLatin1Char('/'));
    Answers.QuestionAnswer = true;
    Control<QPushButton>(*w, "SpeedButton_SaveFlashFileAs")->click();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The saved file must equal the source byte for byte: both are 32 bytes of 0x5A from address
    // 0, so writing has to give the same records as MakeHex().
    EXPECT_EQ(f.readAll(), MakeHex(QByteArray(32, 0x5A), 0));
    EXPECT_TRUE(Answers.Seen.contains(QStringLiteral(
        "question: Save File ...: the file already exists - do you want to replace the existing file?")));
}

TEST_F(Gui, SecondInstanceRaisesTheFirst)
{
    // The process number keeps the key apart from a running program and from other test runs on
    // the same machine.
    const QString key = QStringLiteral("kavrito-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    ASSERT_EQ(first.acquire().Start, SingleInstance::Role::First);
    int raised = 0;
    first.Raise = [&] { ++raised; };
    SingleInstance second(key);
    EXPECT_EQ(second.acquire().Start, SingleInstance::Role::HandedOver);
    // The second start returns as soon as it has handed over; the first learns of it through its
    // event loop. Without turning the loop here Raise would not be called, although both objects
    // live in one process.
    EXPECT_TRUE(waitFor([&] { return raised == 1; }, 5000));
}

TEST_F(Gui, RecentListsOrderAndLimit)
{
    auto w = open();
    for (int i = 0; i < 6; ++i) {
        // The six files are names only and do not exist on disk. The newest goes to the head and
        // five stay, so the list reads f5, f4, f3, f2, f1 and f0 has dropped off.
        Answers.OpenAnswer = Files.filePath(QStringLiteral("f%1.hex").arg(i));
        Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    }
    EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")).size(), 5);
    EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->itemText(0), Files.filePath(QStringLiteral("f5.hex")));
    EXPECT_FALSE(items(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")).contains(Files.filePath(QStringLiteral("f0.hex"))));
    // Where the file system tells cases apart, other letters name another
    // file: it comes to the head in its own case and the listed one stays.
    Answers.OpenAnswer = Files.filePath(QStringLiteral("F2.HEX"));
    // From f5, f4, f3, f2, f1 the list becomes F2.HEX, f5, f4, f3, f2. The new name pushes out f1,
    // while f2.hex stays because it is treated as another file.
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->itemText(0), Files.filePath(QStringLiteral("F2.HEX")));
    EXPECT_TRUE(items(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")).contains(Files.filePath(QStringLiteral("f2.hex"))));
    EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), Files.filePath(QStringLiteral("F2.HEX")));
    EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_RecentFlashFile")).size(), 5);
    // A missing file is still named and reported by the loader.
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::NotFound);
    EXPECT_TRUE(Answers.Seen.last().startsWith(QStringLiteral("open: Open Flash Hex File ... @ ")));
    EXPECT_EQ(settings().readString(QStringLiteral("ProgramOptions"), QStringLiteral("RecentDirFlash"), QString()),
              Files.path() + QLatin1Char('/'));
}

TEST_F(Gui, ProjectTabSwitchRulesAndConfiguration)
{
    QDir(Files.path()).mkpath(QStringLiteral("Blink/Debug"));
    QDir(Files.path()).mkpath(QStringLiteral("Blink/Release"));
    const QString project = WriteFile(Files, QStringLiteral("Blink/Blink.cproj"), "<Project>\n<avrdevice>ATmega128A</avrdevice>\n");
    // The two configurations hold different images, and neither folder gets an EEPROM file. The
    // project therefore loads its flash image while the EEPROM is reported as NotFound and not as
    // NoFile.
    WriteFile(Files, QStringLiteral("Blink/Debug/Blink.hex"), MakeHex(QByteArray(16, 1), 0));
    WriteFile(Files, QStringLiteral("Blink/Release/Blink.hex"), MakeHex(QByteArray(16, 2), 0));
    auto w = open();

    Answers.OpenAnswer = project;
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(1);
    Control<QPushButton>(*w, "SpeedButton_LoadAtmelStudioProject")->click();
    EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), Files.filePath(QStringLiteral("Blink/Debug/Blink.hex")));
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::NotFound);
    // Changing the configuration alone has to resolve the project again and load the other
    // folder's image; no load button is pressed in between.
    Control<QRadioButton>(*w, "RadioButton_Release")->click();
    EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), Files.filePath(QStringLiteral("Blink/Release/Blink.hex")));
    EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_AtmelStudioProjects")), QStringList{project});

    // A project that fails to resolve from its load button is not listed.
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("Other.cproj"), "no device here\n");
    Control<QPushButton>(*w, "SpeedButton_LoadAtmelStudioProject")->click();
    EXPECT_EQ(items(Control<QComboBox>(*w, "ComboBox_AtmelStudioProjects")), QStringList{project});
    // The exact text shows that the log of the earlier load was cleared before the message. A
    // failed project also empties the file label, so the former image is no longer named as the
    // current one.
    EXPECT_EQ(w->mainLog()->plainLog(), QStringLiteral("No AtmelStudio Project File\n"));
    EXPECT_TRUE(Control<PathLabel>(*w, "Label_FlashFile")->text().isEmpty());

    // Bascom tab with nothing chosen: files emptied, no-file icons, log cleared.
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(2);
    EXPECT_EQ(w->mainLog()->plainLog(), QString());
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::NoFile);
    // LunaAVR tab with a listed file that fails: its red line stays.
    Control<QComboBox>(*w, "ComboBox_LunaProject")->addItem(Files.filePath(QStringLiteral("gone.luna")));
    // The entry is put into the list directly, without its load button, so nothing has been
    // resolved so far. It is the tab switch that takes the chosen entry and tries it.
    Control<QComboBox>(*w, "ComboBox_LunaProject")->setCurrentIndex(0);
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(4);
    EXPECT_EQ(w->mainLog()->plainLog(), QStringLiteral("Luna File not found!\n"));

    // Flash + Eeprom tab with only a flash entry: loaded, then the log is cleared.
    const QString flash = hexFile(QStringLiteral("only.hex"), 16);
    Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->addItem(flash);
    Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->setCurrentIndex(0);
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(0);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::NoFile);
    EXPECT_EQ(w->mainLog()->plainLog(), QString());
}

TEST_F(Gui, ReloadAfterTheBuildToolRewroteTheFlashFile)
{
    auto w = open();
    const QString flash = hexFile(QStringLiteral("build.hex"), 16);
    const QString eeprom = WriteFile(Files, QStringLiteral("build.eep"), MakeHex(QByteArray(4, 1), 0));
    Answers.OpenAnswer = flash;
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    Answers.OpenAnswer = eeprom;
    Control<QPushButton>(*w, "SpeedButton_A_LoadEepromMemory")->click();

    // Loading has filled the log. It is emptied so that a reload which finds nothing changed can
    // be told by the log staying empty.
    w->session().Log.ClearMain();
    w->reloadChangedFiles();
    EXPECT_EQ(w->mainLog()->plainLog(), QString()); // nothing changed, nothing written

    WriteFile(Files, QStringLiteral("build.hex"), MakeHex(QByteArray(32, 7), 0));
    QFile touched(flash);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Sets the file time one minute ahead. Two writes close together can carry the same time stamp
    // on a coarse file system, and the change might then go unnoticed.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    w->reloadChangedFiles();
    const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the flash file was rewritten, so the log begins and ends with flash lines although an
    // EEPROM file is loaded as well. The new image of 32 bytes still fits into one page.
    EXPECT_EQ(lines.first(), QStringLiteral("READ FLASH HEX FILE"));
    EXPECT_EQ(lines.last(), QStringLiteral("New File: Flash Memory"));
    EXPECT_EQ(w->session().FlashPagesUsed, 1);
}

// The tabs come from the project-kind table: every row's list and buttons on
// its tab, under the names and captions users and scripts know, and every
// load button opening its own kind's dialog.
TEST_F(Gui, ProjectTabsFollowTheKindTable)
{
    auto w = open();
    auto* tabs = Control<QTabWidget>(*w, "PageControl_Projects");
    ASSERT_EQ(tabs->count(), ProjectTabCount());
    EXPECT_EQ(tabs->widget(kArduinoTab)->objectName(), QStringLiteral("TabSheet6"));
    EXPECT_EQ(tabs->tabText(kArduinoTab), QStringLiteral("Arduino Project"));
    const QStringList captions{QStringLiteral("Flash + Eeprom"), QStringLiteral("Atmel Studio Project"),
                               QStringLiteral("Bascom Project"), QStringLiteral("Arduino Project"),
                               QStringLiteral("LunaAVR Project")};
    for (int i = 0; i < captions.size(); ++i)
        EXPECT_EQ(tabs->tabText(i), captions[i]);
    for (const ProjectKindInfo& k : ProjectKinds()) {
        SCOPED_TRACE(k.ListObjectName);
        QWidget* page = tabs->widget(k.Tab);
        EXPECT_EQ(page->objectName(), QLatin1String(k.TabObjectName));
        EXPECT_EQ(tabs->tabText(k.Tab), QLatin1String(k.TabCaption));
        EXPECT_TRUE(page->isAncestorOf(Control<QComboBox>(*w, k.ListObjectName)));
        for (const LoadButtonInfo& b : k.LoadButtons) {
            // Table rows without a caption are left out, as there is no button text to compare and
            // the dialog check belongs to the captioned buttons.
            if (!b.Caption)
                continue;
            auto* button = Control<QPushButton>(*w, b.ObjectName);
            EXPECT_TRUE(page->isAncestorOf(button));
            EXPECT_EQ(button->text(), QLatin1String(b.Caption));
            tabs->setCurrentIndex(k.Tab);
            // An empty answer gives the click no file to load, so just the dialog request is seen.
            // Its title has to be the one of the button's own project kind.
            Answers.OpenAnswer.clear();
            button->click();
            EXPECT_TRUE(Answers.Seen.last().startsWith(QStringLiteral("open: ") + QLatin1String(k.DialogTitle)))
                << Answers.Seen.last().toStdString();
        }
        // The Debug and Release choice must sit on a tab exactly where the table says that the
        // kind has configurations; on other tabs it has to be absent.
        EXPECT_EQ(page->isAncestorOf(Control<QRadioButton>(*w, "RadioButton_Debug")), k.Configurations);
    }
}

TEST_F(Gui, DroppedFilesActAsChosenInTheirTab)
{
    auto w = open();
    const QString eeprom = WriteFile(Files, QStringLiteral("drop.eep"), MakeHex(QByteArray(8, 3), 0));
    EXPECT_TRUE(w->openDroppedFile(eeprom));
    EXPECT_EQ(Control<PathLabel>(*w, "Label_EepromFile")->text(), eeprom);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentEepromFile")->itemText(0), eeprom);
    // This path fits neither image type and is not on disk. The call reports false, where the
    // EEPROM file above was accepted with true.
    EXPECT_FALSE(w->openDroppedFile(Files.filePath(QStringLiteral("notes.txt"))));
}

// ---- a window that is busy takes no input and defers its own work ----

TEST_F(Gui, RecentListKeysDuringALoadNeverSplitLabelAndBuffer)
{
    auto w = open();
    // Three images told apart by their fill byte; large enough that loading
    // one writes to the log, which lets waiting events through.
    const std::pair<const char*, char> files[] = {{"c.hex", 0x33}, {"b.hex", 0x22}, {"a.hex", 0x11}};
    std::map<QString, char> fill;
    for (const auto& [name, byte] : files) {
        Answers.OpenAnswer = WriteFile(Files, QLatin1String(name), MakeHex(QByteArray(4000, byte), 0));
        // Maps a path to the byte its image is filled with, so at the end the loaded buffer can be
        // matched to the name shown. The files are loaded as c, b, a, which leaves the list as a,
        // b, c with a chosen.
        fill[Answers.OpenAnswer] = byte;
        Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    }
    w->show();
    QComboBox* list = Control<QComboBox>(*w, "ComboBox_RecentFlashFile");
    ASSERT_EQ(list->currentText(), Files.filePath(QStringLiteral("a.hex")));
    list->setFocus();
    // Two quick presses of Down: the second arrives while the first one's load
    // runs (posted from inside it) and must wait for its end.
    int chosenDuringALoad = 0;
    int chosen = 0;
    QObject::connect(list, &QComboBox::activated, [&] {
        chosenDuringALoad += w->session().Busy() ? 1 : 0;
        ++chosen;
    });
    bool posted = false;
    QObject::connect(list, &QComboBox::currentIndexChanged, [&] {
        if (posted)
            return;
        // Set before posting, because the second key press changes the index too and would
        // otherwise post another pair of events.
        posted = true;
        // postEvent() takes ownership and deletes the event after delivery, so it must come from
        // the heap. It is delivered when the loop next turns, which may be inside the load that
        // the first key started.
        QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    });
    QTest::keyClick(list, Qt::Key_Down);
    // Turns the event loop long enough for the held-back key to arrive. The two presses then lead
    // from a.hex over b.hex to c.hex, with one activated() for each.
    QTest::qWait(100);
    EXPECT_TRUE(posted);
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(chosenDuringALoad, 0); // no handler ran inside the load
    const QString shown = Control<PathLabel>(*w, "Label_FlashFile")->text();
    // Follows one name through the list, the label, the session and the buffer, and then compares
    // the first byte in memory. If a second load had run inside the first, label and data could
    // belong to different files.
    EXPECT_EQ(shown, list->currentText());
    EXPECT_EQ(w->session().FlashFile, shown);
    EXPECT_EQ(w->session().FlashBuffer.FileName, shown);
    uint8_t first = 0;
    ASSERT_TRUE(w->session().FlashBuffer.getBytesByAdress(&first, 1, 0));
    EXPECT_EQ(static_cast<char>(first), fill[shown]) << shown.toStdString();
}

TEST_F(Gui, EscapeOrClosingTheConnectPromptActsAsAbort)
{
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close");
        BoardOptions bo;
        bo.SilentAttempts = 1000000;
        VirtualBoard board(bo);
        ASSERT_TRUE(board.start());
        auto w = open(board.devicePath());
        w->show();
        QElapsedTimer clock;
        clock.start();
        bool dismissed = false;
        bool neededAbort = false;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            ConnectDialog* d = w->connectDialog();
            if (d->isVisible() && !dismissed) {
                // Set before the prompt is dismissed, so the test does this one time only. A
                // prompt that came back would not be dismissed again, and the check for
                // neededAbort would report it.
                dismissed = true;
                if (escape)
                    QTest::keyClick(d, Qt::Key_Escape);
                else
                    d->close();
            } else if (dismissed && clock.elapsed() > 20000 && !neededAbort) {
                neededAbort = true; // the loop went on: end it so that the test can fail instead of hanging
                w->session().Stop.request();
            }
        });
        user.start();
        runJob(*w, "SpeedButton_A_EepromErase");
        user.stop();
        EXPECT_TRUE(dismissed);
        EXPECT_FALSE(neededAbort);
        const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[1], QStringLiteral("ERROR: Not successful!"));
        EXPECT_EQ(lines[3], QStringLiteral("Can not connect to Bootloader!"));
        EXPECT_TRUE(Control<QWidget>(*w, "Panel_Programming")->isEnabled());
        EXPECT_FALSE(w->session().Busy());
    }
}

TEST_F(Gui, KeysDuringAJobReachNoHandlerAndTheReloadWaitsForItsEnd)
{
    BoardOptions bo;
    // Stays under the twenty silent attempts after which the connect prompt opens, so the job is
    // busy for a while yet goes on by itself.
    bo.SilentAttempts = 8; // connecting takes a while
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    // The debug window keys act only when this marker exists. Without it the key presses below
    // would do nothing even if they got through to the window, and the check would prove nothing.
    QFile marker(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    auto w = open(board.devicePath());
    const QString flash = hexFile(QStringLiteral("app.hex"), 2000);
    Answers.OpenAnswer = flash;
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();

    // A key goes where the keyboard's focus is, as one pressed by the user:
    // whether the window has been activated yet (and a control in it has the
    // focus) is the window system's timing, not the test's.
    const auto ctrlHome = [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == w.get() ? focus : w.get(), Qt::Key_Home, Qt::ControlModifier);
    };
    bool sent = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sent || !w->jobRunning())
            return;
        sent = true;
        // Two presses, because the first just switches the toggle on and the second destroys the
        // hidden debug window. If both reached the handler during the job, debugWindow() would be
        // null afterwards.
        ctrlHome();
        ctrlHome();
        QFile touched(flash);
        touched.open(QIODevice::ReadWrite);
        touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        touched.close();
        w->reloadChangedFiles(); // the application was activated
    });
    probe.start();
    runJob(*w, "SpeedButton_A_FlashProgram");
    probe.stop();
    ASSERT_TRUE(sent);
    // The debug window was left alone and the transcript is whole.
    ASSERT_NE(w->debugWindow(), nullptr);
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Programming Flash Memory was successful.\n")));
    // The reload ran once the job had ended.
    EXPECT_TRUE(waitFor([&] { return w->mainLog()->plainLog().contains(QStringLiteral("New File: Flash Memory")); }));
    ctrlHome();
    ctrlHome();
    EXPECT_EQ(w->debugWindow(), nullptr); // idle, the same keys act
}

TEST_F(Gui, TheSignalsOfALogoutCloseTheWindowAndSaveAfterARunningJob)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        // A folder for each pass of the loop. With the fixture's shared Config the second signal
        // would find the settings of the first, and the check on FirstStart would pass without a
        // save.
        QTemporaryDir config;
        BoardOptions bo;
        bo.SilentAttempts = 1000000;
        VirtualBoard board(bo);
        ASSERT_TRUE(board.start());
        MainWindowOptions o;
        o.ConfigRoot = config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.PortOverride = board.devicePath();
        o.DialogProvider = &Answers;
        MainWindow w(o);
        // Has to exist before the signal is sent, since the default action of these three signals
        // ends the process and so the whole test run.
        CloseSignals closer;
        QObject::connect(&closer, &CloseSignals::closeRequested, &w, &MainWindow::requestClose);
        w.show();

        // The signal comes while the prompt waits for a reset: it acts as
        // Abort, the job ends with its transcript, then the window closes.
        bool raised = false;
        bool closedDuringTheJob = false;
        QTimer user;
        user.setInterval(20);
        // Watches two things: that the window does not vanish while the job still runs, and when
        // the prompt is up, which is the moment to send the signal. The raised flag keeps it to
        // one signal.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (w.jobRunning() && !w.isVisible())
                closedDuringTheJob = true;
            if (!raised && w.connectDialog()->isVisible()) {
                raised = true;
                ::kill(::getpid(), signal);
            }
        });
        user.start();
        runJob(w, "SpeedButton_A_EepromErase");
        user.stop();
        EXPECT_TRUE(raised);
        EXPECT_FALSE(closedDuringTheJob);
        EXPECT_TRUE(w.mainLog()->plainLog().contains(QStringLiteral("Can not connect to Bootloader!")));
        EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }, 10000));
        // The default is true, so reading false shows that the file was written when the window
        // closed.
        EXPECT_FALSE(SettingsFile(nullptr, config.path())
                         .readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true));
    }
}

TEST_F(Gui, ALogoutSignalCancelsAFileDialogOrEndsATransferAfterItsPageThenTheWindowClosesAndSaves)
{
    for (const bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer running" : "file dialog open");
        QTemporaryDir config;
        BoardOptions bo;
        bo.Realtime = true;
        VirtualBoard board(bo);
        ASSERT_TRUE(board.start());
        MainWindowOptions o;
        o.ConfigRoot = config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.PortOverride = board.devicePath();
        o.DialogProvider = &Answers;
        MainWindow w(o);
        CloseSignals closer;
        QObject::connect(&closer, &CloseSignals::closeRequested, &w, &MainWindow::requestClose);
        if (transfer) {
            // Long enough that the timer, looking every 20 ms, catches the transfer midway and
            // does not find it already complete.
            Answers.OpenAnswer = hexFile(QStringLiteral("big.hex"), 40000);
            Control<QPushButton>(w, "SpeedButton_A_LoadFlashMemory")->click();
        }
        w.show();

        bool raised = false;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            const bool dialogUp = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr;
            // Waits until the bar has moved, so part of the image is on the board when the signal
            // comes. Only then does the message about a partial image apply.
            const bool paging = Control<QProgressBar>(w, "ProgressBar1")->value() >= 3;
            if (!raised && (transfer ? paging : dialogUp)) {
                raised = true;
                ::kill(::getpid(), SIGTERM);
            }
        });
        user.start();
        if (transfer) {
            runJob(w, "SpeedButton_A_FlashProgram");
        } else {
            // The real dialog runs its own modal loop, in which the timer keeps firing; that is
            // how the signal reaches a program waiting in a dialog. The scripted answer is
            // restored right after, as the second pass of the loop uses it.
            Answers.RealOpen = true;
            Control<QPushButton>(w, "SpeedButton_A_LoadFlashMemory")->click(); // returns once the dialog is gone
            Answers.RealOpen = false;
        }
        EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }, 20000));
        user.stop();
        EXPECT_TRUE(raised);
        EXPECT_FALSE(SettingsFile(nullptr, config.path())
                         .readBool(QStringLiteral("System"), QStringLiteral("FirstStart"), true));
        if (transfer) {
            EXPECT_TRUE(w.mainLog()->plainLog().contains(QStringLiteral("; the board holds a partial image.")))
                << w.mainLog()->plainLog().toStdString();
            EXPECT_EQ(board.countFrames('E'), 0); // no application start after a partial image
        } else {
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            // A dialog ended by the signal counts as cancelled, so no image may have been loaded
            // before the window closes.
            EXPECT_FALSE(w.session().FlashBuffer.Loaded);
        }
    }
}

TEST_F(Gui, DeferredWorkAfterAJobWritesBelowItsTranscriptAndNeverWipesIt)
{
    // A read-back byte is corrupted: the verify fails. Meanwhile the image
    // file changes on disk and a second start hands over an EEPROM file.
    BoardOptions bo;
    // Lies inside the image of 2000 bytes, so the verify after programming reads this address and
    // finds the difference.
    bo.CorruptReadAddress = 0x40;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    const QString flash = hexFile(QStringLiteral("app.hex"), 2000);
    const QString eeprom = WriteFile(Files, QStringLiteral("data.eep"), MakeHex(QByteArray(16, 0x11), 0));
    Answers.OpenAnswer = flash;
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();
    bool deferred = false;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (deferred || !w->jobRunning())
            return;
        deferred = true;
        QFile touched(flash);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        touched.close();
        w->reloadChangedFiles();
        // Both requests arrive during the job and have to wait. Run at once, they would clear or
        // split the transcript that the user needs in order to see why the verify failed.
        w->requestOpen({eeprom});
    });
    probe.start();
    runJob(*w, "SpeedButton_A_FlashProgram");
    probe.stop();
    ASSERT_TRUE(deferred);
    // runJob() returns when the job is over, which may be before the deferred work has run, so its
    // two results are awaited one by one.
    EXPECT_TRUE(waitFor([&] { return w->session().EepromBuffer.Loaded; }));
    EXPECT_TRUE(waitFor([&] { return w->mainLog()->plainLog().contains(QStringLiteral("New File: Flash Memory")); }));
    const QString log = w->mainLog()->plainLog();
    EXPECT_TRUE(log.startsWith(QStringLiteral("PROGRAM FLASH MEMORY\n"))) << log.toStdString();
    const qsizetype failed = log.indexOf(QStringLiteral("Verify Flash Memory failed!"));
    const qsizetype notStarted = log.indexOf(QStringLiteral("Application not started!"));
    EXPECT_GE(failed, 0) << log.toStdString();
    // indexOf() gives -1 for a missing text. Since failed is known to be at least 0, this
    // comparison checks the order and also that the second message is there at all.
    EXPECT_GT(notStarted, failed);
    // The load reports follow, each after an empty line.
    EXPECT_GT(log.indexOf(QStringLiteral("New File: Flash Memory")), notStarted);
    EXPECT_TRUE(log.contains(QStringLiteral("Application not started!\n\n"))) << log.toStdString();
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    EXPECT_EQ(Control<PathLabel>(*w, "Label_EepromFile")->text(), eeprom);
}

TEST_F(Gui, ASecondStartHandsItsFilesToTheRunningWindow)
{
    auto w = open();
    const QString key = QStringLiteral("kavrito-files-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    ASSERT_EQ(first.acquire().Start, SingleInstance::Role::First);
    first.Open = [&](const QStringList& files) { w->requestOpen(files); };
    int raised = 0;
    first.Raise = [&] { ++raised; };
    // Blanks and a letter outside ASCII in the name show that paths survive the handover
    // unchanged, without being split or garbled.
    const QString eeprom = WriteFile(Files, QStringLiteral("data with blanks ü.eep"), MakeHex(QByteArray(8, 3), 0));
    const QString flash = hexFile(QStringLiteral("app.hex"), 32);
    SingleInstance second(key);
    EXPECT_EQ(second.acquire({eeprom, flash}).Start, SingleInstance::Role::HandedOver);
    // The labels are checked directly after Raise was seen, so the files have to be opened before
    // the window is raised. Swapping these two steps in SingleInstance would make the checks below
    // fail.
    EXPECT_TRUE(waitFor([&] { return raised == 1; }, 5000));
    EXPECT_EQ(Control<PathLabel>(*w, "Label_EepromFile")->text(), eeprom);
    EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), flash);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
}

// ---- the port shown is the port used ----

TEST_F(Gui, PortChangedWithWheelOrKeysIsThePortUsedAndStored)
{
    struct Case {
        const char* Name;
        std::function<void(QComboBox*)> Act;
        const char* Expected;
    };
    const Case cases[] = {
        {"wheel down", [](QComboBox* c) {
             // An angle delta of 120 is one notch of a usual wheel, and the negative sign means
             // towards the user, which moves one entry down the list.
             QWheelEvent e(QPointF(5, 5), c->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(c, &e);
         }, "ttyS2"},
        {"key up", [](QComboBox* c) { QTest::keyClick(c, Qt::Key_Up); }, "ttyS0"},
        {"key down", [](QComboBox* c) { QTest::keyClick(c, Qt::Key_Down); }, "ttyS2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = open(QStringLiteral("ttyS1"));
        auto* box = Control<PortComboBox>(*w, "ComboBox_ComPort");
        // Replaces the system's port search, so the ports of the machine do not matter. The chosen
        // ttyS1 is not among the results but stays listed between the two others. One step up
        // therefore gives ttyS0 and one step down gives ttyS2.
        box->EnumeratePorts = [] {
            return std::vector<SerialPortEntry>{{"ttyS0", {}, {}, {}, {}},
                                                {"ttyS2", "FT232R USB UART", "FTDI", "0403:6001", "A50285BI"}};
        };
        box->fill();
        w->show();
        ASSERT_EQ(box->currentText(), QStringLiteral("ttyS1"));
        // The list says what the system knows of a port; the value stays its name.
        const int described = box->indexOfPort(QStringLiteral("ttyS2"));
        EXPECT_EQ(box->itemText(described), QStringLiteral("ttyS2 \u2014 FT232R USB UART"));
        EXPECT_TRUE(box->itemData(described, Qt::ToolTipRole).toString().contains(QStringLiteral("0403:6001")));
        c.Act(box);
        // Compared through portAt() and not through the shown text, because the text may carry a
        // description after the port name. The session and the settings must hold the bare name.
        EXPECT_EQ(box->portAt(box->currentIndex()), QLatin1String(c.Expected));
        EXPECT_EQ(w->session().ComPortName, QLatin1String(c.Expected));
        EXPECT_TRUE(w->close());
        EXPECT_EQ(settings().readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QString()),
                  QLatin1String(c.Expected));
    }
}

TEST_F(Gui, ResetViaModemLinesIsOffUntilTickedAndKept)
{
    auto w = open();
    // These controls are radio buttons although their object names begin with CheckBox, so the
    // lookup has to use QRadioButton.
    auto* reset = Control<QRadioButton>(*w, "CheckBox_ResetBoard");
    EXPECT_FALSE(reset->isChecked());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::None);
    reset->setChecked(true);
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::DtrRts);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetBoard"), false));
    auto again = open();
    EXPECT_TRUE(Control<QRadioButton>(*again, "CheckBox_ResetBoard")->isChecked());
    EXPECT_EQ(again->session().Connect.AutoReset, ResetLine::DtrRts);
}

TEST_F(Gui, TheTouchAt1200IsTheOtherResetChoiceAndIsKept)
{
    auto w = open();
    auto* lines = Control<QRadioButton>(*w, "CheckBox_ResetBoard");
    auto* touch = Control<QRadioButton>(*w, "CheckBox_ResetTouch");
    EXPECT_FALSE(touch->isChecked());
    lines->setChecked(true);
    touch->setChecked(true);
    // One reset at a time.
    EXPECT_FALSE(lines->isChecked());
    EXPECT_EQ(w->session().Connect.AutoReset, ResetLine::Touch1200);
    EXPECT_TRUE(w->close());
    // One choice is stored under two keys, and the key of the choice not taken must be written as
    // false. Each default is the opposite of the expected value, so a missing key fails here.
    EXPECT_TRUE(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetTouch1200"), false));
    EXPECT_FALSE(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetBoard"), true));
    auto again = open();
    EXPECT_TRUE(Control<QRadioButton>(*again, "CheckBox_ResetTouch")->isChecked());
    EXPECT_EQ(again->session().Connect.AutoReset, ResetLine::Touch1200);
    // The choice is one of three now: "None" is chosen, not the touch unticked.
    Control<QRadioButton>(*again, "RadioButton_ResetNone")->click();
    EXPECT_FALSE(Control<QRadioButton>(*again, "CheckBox_ResetTouch")->isChecked());
    EXPECT_EQ(again->session().Connect.AutoReset, ResetLine::None);
}

// A board with its own USB port leaves the bus when the user presses its
// reset at the prompt, and comes back on a new pseudo-terminal behind the
// same name (as a /dev/serial/by-id/ name follows its device).
TEST_F(Gui, APortThatVanishesAtTheResetIsWaitedForAndTheJobGoesOn)
{
    QTemporaryDir links;
    BoardOptions bo;
    bo.TargetRow = 0;
    bo.WaitForReset = true;
    bo.NativeUsb = true;
    bo.AwayMs = 400;
    bo.LinkPath = links.filePath(QStringLiteral("usb-Kavrito_Board-if00"));
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    // The window is given the link and not the pseudo-terminal behind it. The link's name stays
    // the same when the board returns, so the job can find the port again.
    auto w = open(bo.LinkPath);
    w->show();
    int resets = 0;
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Presses the reset once. The prompt may stay visible for further ticks while the port is
        // away, and a second press would take the board off the bus again.
        if (w->connectDialog()->isVisible() && resets == 0) {
            ++resets;
            board.pulseReset();
        }
    });
    press.start();
    Control<QPushButton>(*w, "SpeedButton_A_EepromErase")->click();
    // The job may run beside the window: wait for its end.
    ASSERT_TRUE(waitFor([&] { return !w->jobRunning() && !w->session().Busy(); }, 120000));
    press.stop();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(board.busReturns(), 1);
    const QStringList lines = w->mainLog()->plainLog().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.count(QStringLiteral("port removed, waiting for it to come back")), 1) << lines.join('|').toStdString();
    // devicePath() is asked after the return, so it names the new pseudo-terminal. A copy taken
    // before the job would hold the old one.
    EXPECT_TRUE(lines.contains(QStringLiteral("port came back as %1 (%2)").arg(bo.LinkPath, board.devicePath())))
        << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Erasing Eeprom Memory was successful."))) << lines.join('|').toStdString();
    EXPECT_FALSE(w->connectDialog()->isVisible());
    EXPECT_TRUE(Control<QWidget>(*w, "Panel_Programming")->isEnabled());
}

// ---- write options: blank pages after erase, only changed pages ----

// The options grey out as the program jobs decide per memory: an erased
// memory is written whole (blank pages left out when asked), one that is not
// erased gets the rewrite of its changed rows, which reads back what it
// writes; the EEPROM's verify still checks its pages without data after it.
TEST_F(Gui, WriteOptionsAreOffGreyOutWhatDoesNothingAndAreKept)
{
    auto w = open();
    auto* skipBlank = Control<QCheckBox>(*w, "CheckBox_SkipBlankPages");
    auto* changed = Control<QCheckBox>(*w, "CheckBox_WriteChangedPages");
    auto* eraseFlash = Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash");
    auto* eraseEeprom = Control<QCheckBox>(*w, "CheckBox_A_EraseEntireEeprom");
    auto* verifyFlash = Control<QCheckBox>(*w, "CheckBox_A_FlashVerify");
    auto* verifyEeprom = Control<QCheckBox>(*w, "CheckBox_A_EepromVerify");
    EXPECT_FALSE(skipBlank->isChecked());
    EXPECT_FALSE(changed->isChecked());
    EXPECT_TRUE(changed->isEnabled());

    struct Case {
        bool EraseFlash, EraseEeprom, Changed;
        bool ChangedOn, SkipOn, VerifyFlashOn; // enabled
    };
    // The rows follow three rules. The rewrite is enabled unless both memories are erased,
    // skipping needs at least one erase, and the flash verify is off when the flash is rewritten
    // without an erase. For {false, true, true}: one memory is left to rewrite, so true; one
    // erase, so true; flash rewritten, so false.
    const Case cases[] = {
        {false, false, false, true, false, true},
        {true, false, false, true, true, true},
        {false, true, false, true, true, true}, // the EEPROM's erase leaves the flash's rewrite
        {true, true, false, false, true, true}, // nothing left to rewrite
        {false, false, true, true, false, false}, // rewrite both: nothing erased, the flash read back
        {true, false, true, true, true, true},  // the flash erased and written whole
        {false, true, true, true, true, false},
        {true, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.EraseFlash << c.EraseEeprom << c.Changed);
        // Clears the rewrite first so that a row does not inherit it from the one before.
        // setChecked() works on a greyed box too, which the last row needs: with both erases set
        // the box is disabled, yet its tick still reaches the session.
        changed->setChecked(false);
        eraseFlash->setChecked(c.EraseFlash);
        eraseEeprom->setChecked(c.EraseEeprom);
        changed->setChecked(c.Changed);
        EXPECT_EQ(changed->isEnabled(), c.ChangedOn);
        EXPECT_EQ(skipBlank->isEnabled(), c.SkipOn);
        EXPECT_EQ(verifyFlash->isEnabled(), c.VerifyFlashOn);
        EXPECT_TRUE(verifyEeprom->isEnabled());
        // An erase is never greyed: for its memory it goes before the rewrite.
        EXPECT_TRUE(eraseFlash->isEnabled());
        EXPECT_TRUE(eraseEeprom->isEnabled());
        EXPECT_EQ(w->session().Shortcuts.OnlyChangedPages, c.Changed);
    }
    eraseFlash->setChecked(false);
    eraseEeprom->setChecked(false);
    changed->setChecked(true);
    // With no erase set this box is greyed out, but its tick is kept, reaches the session and is
    // saved. After reopening it is ticked and disabled at the same time.
    skipBlank->setChecked(true);
    EXPECT_TRUE(w->session().Shortcuts.OnlyChangedPages);
    EXPECT_TRUE(w->session().Shortcuts.SkipBlankPages);

    EXPECT_TRUE(w->close());
    EXPECT_TRUE(settings().readBool(QStringLiteral("ProgramOptions"), QStringLiteral("SkipBlankPagesAfterErase"), false));
    EXPECT_TRUE(settings().readBool(QStringLiteral("ProgramOptions"), QStringLiteral("WriteOnlyChangedPages"), false));
    auto again = open();
    EXPECT_TRUE(Control<QCheckBox>(*again, "CheckBox_SkipBlankPages")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*again, "CheckBox_WriteChangedPages")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*again, "CheckBox_SkipBlankPages")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(*again, "CheckBox_A_FlashVerify")->isEnabled());
    EXPECT_TRUE(again->session().Shortcuts.OnlyChangedPages);
    again->close();

    // A file with an erase and the rewrite keeps both: the rewrite serves
    // the other memory.
    {
        // Written after the earlier window was closed, so that window's own save cannot overwrite
        // the edit.
        SettingsFile ini = settings();
        ini.WriteIniValue(QStringLiteral("ProgramOptions"), QStringLiteral("EraseEntireEepromMemory"), true);
    }
    auto edited = open();
    EXPECT_TRUE(Control<QCheckBox>(*edited, "CheckBox_A_EraseEntireEeprom")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*edited, "CheckBox_WriteChangedPages")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*edited, "CheckBox_WriteChangedPages")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*edited, "CheckBox_SkipBlankPages")->isEnabled());
    EXPECT_TRUE(edited->session().Shortcuts.OnlyChangedPages);
    EXPECT_TRUE(edited->session().Options.EraseEntireEeprom);
}

TEST_F(Gui, WriteOptionsProgramAgainstTheVirtualBoard)
{
    BoardOptions bo;
    bo.TargetRow = 5; // CORVEX-F: 64-byte pages, erase rows of four
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    // The board is of row 5 while a first start selects row 0, so the window's target has to be
    // changed to match before connecting.
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(5);
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(5);
    // Eight pages padded with 0xFF; data in pages 0 and 5 only.
    QByteArray data(8 * 64, '\xFF');
    data.replace(0, 64, QByteArray(64, 0x5A));
    // Page 5 starts at 5 * 64 = 320. Three bytes of data are enough to make the page count as not
    // blank, although its other 61 bytes are 0xFF.
    data.replace(5 * 64, 3, QByteArray(3, 0x33));
    // 0x4800 is where this target's application area starts, as the start label shows for row 5 in
    // the settings test. The eight pages cover 0x4800 up to 0x49FF.
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("padded.hex"), MakeHex(data, 0x4800));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    ASSERT_TRUE(waitFor([&] { return !w->session().Busy(); }, 60000));
    auto* program = Control<QPushButton>(*w, "SpeedButton_A_FlashProgram");
    ASSERT_TRUE(program->isEnabled());
    w->show();
    // Jobs may run beside the window: wait for the job's own lines, not for click().
    const auto runProgram = [&](const QString& mark) {
        // Drops the frames of earlier jobs, so the counts checked after a run belong to that run
        // alone.
        board.clearFrames();
        program->click();
        return waitFor(
            [&] {
                // The success line of the previous job may still be in the log, so a text that
                // belongs to the awaited job alone has to be there too. "Flash rows: " does not
                // occur in the transcript of the first run.
                const QString log = w->mainLog()->plainLog();
                return !w->jobRunning() && log.contains(mark) &&
                       log.contains(QLatin1String("Programming Flash Memory was successful."));
            },
            120000);
    };

    // Erase with blank pages skipped: two pages go over the wire, all eight are read back.
    Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->setChecked(true);
    Control<QCheckBox>(*w, "CheckBox_SkipBlankPages")->setChecked(true);
    ASSERT_TRUE(runProgram(QStringLiteral("Erase Flash Memory ... OK"))) << w->mainLog()->plainLog().toStdString();
    EXPECT_EQ(board.countFrames('B'), 2);
    EXPECT_EQ(board.countFrames('g'), 8);
    EXPECT_EQ(board.flash().mid(0x4800, data.size()), data);
    // The address with numbers: page 2 starts at 0x4800 + 2 * 64 = 0x4880 = 18560. It is one of
    // the 8 - 2 = 6 blank pages that the main log counts.
    EXPECT_TRUE(w->debugWindow()->Log()->plainLog().contains(QStringLiteral("Page Byte Address 18560 (0x04880) skipped as blank")));
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Program Flash Memory ... OK\nFlash pages: 6 blank, not sent.\n")))
        << w->mainLog()->plainLog().toStdString();

    // The same image again, only changed pages: nothing is written.
    Control<QCheckBox>(*w, "CheckBox_A_EraseEntireFlash")->setChecked(false);
    Control<QCheckBox>(*w, "CheckBox_WriteChangedPages")->setChecked(true);
    ASSERT_TRUE(runProgram(QStringLiteral("Flash rows: "))) << w->mainLog()->plainLog().toStdString();
    // Eight pages in rows of four make two rows, and both already hold the image, so none is
    // written. The box for skipping blank pages is still ticked from the first run, and the log
    // says that it has no effect without an erase.
    EXPECT_EQ(w->mainLog()->plainLog(),
              QStringLiteral("PROGRAM FLASH MEMORY\n"
                             "Skip blank pages after erase: Flash Memory is not erased in this job, so no page is skipped.\n"
                             "Program Flash Memory, changed rows only ... OK\n"
                             "Flash rows: 2 unchanged, 0 written.\n"
                             "Start Application.\n\n"
                             "Programming Flash Memory was successful.\n"));
    EXPECT_EQ(board.countFrames('B'), 0);
    // The panels are back, and the flash's verify stays greyed out beside
    // the rewrite, which reads back what it writes.
    EXPECT_TRUE(Control<QWidget>(*w, "Panel_Programming")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(*w, "CheckBox_A_FlashVerify")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*w, "CheckBox_WriteChangedPages")->isEnabled());
    EXPECT_TRUE(w->close());
}

// ---- bad files never stop the start ----

TEST_F(Gui, UnreadableTargetPictureIsReportedAndTheStartAndTargetChangeGoOn)
{
    // The name belongs to the board a first start selects, and the content is plain text, so
    // decoding the picture fails already while the window is being built.
    WriteFile(ProgramFolder, QStringLiteral("image_CORVEX-A_main.jpg"), "not a JPEG picture");
    auto w = open();
    ASSERT_EQ(Answers.Seen.size(), 1);
    EXPECT_TRUE(Answers.Seen[0].startsWith(QStringLiteral("error: "))) << Answers.Seen[0].toStdString();
    // The picture's failure must not cut the target change short: the address labels are set all
    // the same.
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppEnd")->text(), QStringLiteral("0x01EFFF"));

    // Data at 0x30000 suits CORVEX-B; the change to CORVEX-A (bad picture)
    // must still check it against CORVEX-A's smaller flash.
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(1);
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(1);
    // The 64 bytes at 0x30000 lie above 0x01EFFF, the last flash address of CORVEX-A. If the bad
    // picture ended the target change early, the file would keep its status Loaded and could be
    // programmed to the wrong board.
    Answers.OpenAnswer = hexFile(QStringLiteral("big.hex"), 64, 0x30000);
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    Answers.Seen.clear();
    Control<TargetComboBox>(*w, "ComboBox_Target")->setCurrentIndex(0);
    emit Control<TargetComboBox>(*w, "ComboBox_Target")->activated(0);
    EXPECT_EQ(Answers.Seen.size(), 1);
    EXPECT_EQ(Control<QLabel>(*w, "Label_A_Info_AppEnd")->text(), QStringLiteral("0x01EFFF"));
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Invalid);
    EXPECT_FALSE(Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->isEnabled());
    // The error path has to leave the busy state again. If it did not, the window would go on
    // putting off its work.
    EXPECT_FALSE(w->session().Busy());
}

TEST_F(Gui, SettingsFolderThatCannotBeMadeIsReportedOncePerStartAndClose)
{
    // A path below an ordinary file cannot be created by anyone. Taking away folder permissions
    // would be less certain, since they do not hold back the superuser.
    const QString blocker = WriteFile(Files, QStringLiteral("a-file"), "x"); // a file where a folder must go
    MainWindowOptions o;
    o.ConfigRoot = blocker + QStringLiteral("/config");
    o.ProgramFolder = ProgramFolder.path();
    o.DialogProvider = &Answers;
    auto w = std::make_unique<MainWindow>(o);
    EXPECT_EQ(Answers.Seen.size(), 1) << Answers.Seen.join(QLatin1Char('\n')).toStdString();
    Answers.Seen.clear();
    // A failed save is reported but does not keep the window open; otherwise the user could not
    // leave the program without a writable folder.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(Answers.Seen.size(), 1) << Answers.Seen.join(QLatin1Char('\n')).toStdString();
}

// ---- details of the window ----

TEST_F(Gui, CtrlHomeReachesTheWindowBeforeAFocusedControl)
{
    QFile marker(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    auto w = open();
    w->show();
    // A focused combo box has uses of its own for the Home key, so the window must see the
    // combination first. The keys are sent to the box and not to the window to show this.
    Control<QComboBox>(*w, "ComboBox_RecentFlashFile")->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Control<QComboBox>(*w, "ComboBox_RecentFlashFile"); }, 2000));
    QTest::keyClick(Control<QComboBox>(*w, "ComboBox_RecentFlashFile"), Qt::Key_Home, Qt::ControlModifier); // on; the hidden window exists
    QTest::keyClick(Control<QComboBox>(*w, "ComboBox_RecentFlashFile"), Qt::Key_Home, Qt::ControlModifier); // off: destroyed
    EXPECT_EQ(w->debugWindow(), nullptr);
}

TEST_F(Gui, ConfigurationMinusOneSelectsNeitherAndIsKept)
{
    settings().WriteIniValue(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), -1);
    auto w = open();
    EXPECT_FALSE(Control<QRadioButton>(*w, "RadioButton_Debug")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(*w, "RadioButton_Release")->isChecked());
    // An exclusive group does not normally let its checked button go. Reaching the state with
    // neither chosen must not leave the group non-exclusive, or both buttons could later be
    // checked together.
    EXPECT_TRUE(Control<QRadioButton>(*w, "RadioButton_Debug")->group()->exclusive());
    EXPECT_TRUE(w->close());
    // The stored -1 is a valid state and survives the round trip, unlike the 5 in the settings
    // test, which falls back to Debug. The default 0 differs from it, so a missing key would show.
    EXPECT_EQ(settings().readInt(QStringLiteral("AtmelStudio"), QStringLiteral("Config"), 0), -1);
}

TEST_F(Gui, TargetCloseUpFocusesTheProgrammingPanelAndToolTipsFollowTheSettings)
{
    auto w = open();
    w->show();
    Control<TargetComboBox>(*w, "ComboBox_Target")->showPopup();
    Control<TargetComboBox>(*w, "ComboBox_Target")->hidePopup();
    // Asks the window for its own focus widget and not the application, so the result does not
    // depend on whether the window system has activated the window.
    EXPECT_EQ(w->focusWidget(), Control<QWidget>(*w, "Panel_Programming"));

    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(0x2B, 0x95, 0xFF));
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1000);
    EXPECT_EQ(Control<QLabel>(*w, "Image_StatusPanel_ProgramUpdate")->toolTip(), QStringLiteral("New program version available!"));
}

TEST_F(Gui, LongPathsLoseTheirMiddle)
{
    QString folder = Files.path();
    // Each round adds 28 characters, so eight folders add 224 before the temporary folder and the
    // file name are counted. That is too long for the label at the widths a window has here.
    for (int i = 0; i < 8; ++i)
        folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/firmware.hex");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(MakeHex(QByteArray(16, 1), 0));
    f.close();
    auto w = open();
    w->show();
    Answers.OpenAnswer = path;
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    PathLabel* label = Control<PathLabel>(*w, "Label_FlashFile");
    // text() and the tool tip keep the whole path, and only the drawn text is shortened. Code that
    // reads the label therefore still gets a usable path.
    EXPECT_EQ(label->text(), path);
    EXPECT_EQ(label->toolTip(), path);
    const QString shown = label->shownText();
    EXPECT_LT(shown.size(), path.size());
    EXPECT_TRUE(shown.startsWith(Files.path().left(4))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("firmware.hex"))) << shown.toStdString();
    // A label that asked for room for its whole text would push the window wider; this bound shows
    // that the path is shortened instead.
    EXPECT_LE(w->width(), 1200);
    // The recent list keeps the file name too, and names the whole path in
    // its tip, for the box and for its row.
    auto* list = Control<RecentBox>(*w, "ComboBox_RecentFlashFile");
    ASSERT_EQ(list->currentText(), path);
    const QString listed = list->shownText();
    EXPECT_LT(listed.size(), path.size());
    // 0x2026 is the single ellipsis character that stands for the part left out. The start of the
    // path and the file name have to remain on either side of it.
    EXPECT_TRUE(listed.contains(QChar(0x2026))) << listed.toStdString();
    EXPECT_TRUE(listed.startsWith(Files.path().left(4))) << listed.toStdString();
    EXPECT_TRUE(listed.endsWith(QStringLiteral("firmware.hex"))) << listed.toStdString();
    EXPECT_EQ(list->toolTip(), path);
    EXPECT_EQ(list->itemData(0, Qt::ToolTipRole).toString(), path);
    EXPECT_EQ(list->view()->textElideMode(), Qt::ElideMiddle);
}

TEST(GuiDialogs, TheOpenDialogKeepsItsLastFilterAndFileName)
{
    QTemporaryDir dir;
    const QString chosen = WriteFile(dir, QStringLiteral("image.bin"), "x");
    Dialogs dialogs;
    QStringList seenFilter;
    QStringList seenName;
    auto answer = [&](bool pickSecondFilter) {
        // Queued before the dialog opens. getOpenFileName() blocks in its own event loop, and the
        // timer fires inside that loop, when the dialog is the active modal widget. The flag is
        // captured by value because answer() has returned by then.
        QTimer::singleShot(0, [&, pickSecondFilter] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seenFilter << d->selectedNameFilter();
            // Looks up the name field by the object name it has in Qt's own dialog. If the field
            // is not found, "?" is recorded, and the comparison at the end fails instead of
            // reading through a null pointer.
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            seenName << (name ? name->text() : QStringLiteral("?"));
            if (pickSecondFilter)
                d->selectNameFilter(d->nameFilters().value(1));
            d->selectFile(chosen);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object. The direct connection runs it at once, and the modal loop ends when the
            // lambda has returned.
            QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
        });
    };
    answer(true);
    EXPECT_EQ(dialogs.getOpenFileName(nullptr, QStringLiteral("Open Flash Hex File ..."), dir.path(),
                                      QStringLiteral("Flash Hex File (*.hex)|*.hex|All Files (*.*)|*.*")),
              chosen);
    // The second call uses another title and another first filter. The remembered choice is thus
    // shown to be the position in the list, here the second entry, and not the filter's text.
    answer(false);
    EXPECT_EQ(dialogs.getOpenFileName(nullptr, QStringLiteral("Open Eeprom Hex File ..."), dir.path(),
                                      QStringLiteral("Eeprom Hex File (*.eep)|*.eep|All Files (*.*)|*.*")),
              chosen);
    ASSERT_EQ(seenFilter.size(), 2);
    EXPECT_EQ(seenFilter[0], QStringLiteral("Flash Hex File (*.hex)")); // the first use: the first entry
    EXPECT_EQ(seenFilter[1], QStringLiteral("All Files (*)"));          // the position chosen last time
    EXPECT_EQ(seenName[1], QStringLiteral("image.bin"));
}

}  // namespace
