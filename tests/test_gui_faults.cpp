// The window says and shows what is so: the images belong to the tab in
// front, a port given for one run stays out of the settings, the reset is
// one choice, a refused BASCOM file says why, load reports and a job's result stay in sight, and the debug
// window leaves the job buttons visible. Offscreen, on a 1600 x 900 screen.
#include "ConnectDialog.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "ScreenEnvironment.h"
#include "ScreenPlacement.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"
#include "PortBox.h"
#include "Widgets.h"

#include "app/Settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr QSize kScreen(1600, 900);

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment(kScreen, "test_gui_faults"));

class Faults : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    QTemporaryDir ProgramFolder;
    OpenAnswers Dialog;

    std::unique_ptr<MainWindow> open(const QString& port = QString())
    {
        return OpenTestWindow(Config.path(), ProgramFolder.path(), Files.path(), port, &Dialog);
    }
    SettingsFile settings() { return SettingsFile(nullptr, Config.path()); }
    QString hexFile(const QString& name, int bytes)
    {
        return WriteFile(Files, name, MakeHex(QByteArray(bytes, 0x5A), 0));
    }
    // Loads `path` with the load button `button`, as chosen in its dialog.
    void load(MainWindow& w, const char* button, const QString& path)
    {
        Dialog.OpenAnswer = path;
        Control<QPushButton>(w, button)->click();
    }
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    // True when line `line` of the main log lies whole in its viewport.
    static bool lineInView(LogView& log, int line)
    {
        const QTextBlock block = log.document()->findBlockByNumber(line);
        QTextCursor first(block);
        QTextCursor last(block);
        last.movePosition(QTextCursor::EndOfBlock);
        const QRect view = log.viewport()->rect();
        return block.isValid() && view.contains(log.cursorRect(first)) && view.contains(log.cursorRect(last));
    }
};

// ---- the images are the front tab's ----

TEST_F(Faults, AFlashFileHandedOverLeavesNoImageOfTheProjectTabBehind)
{
    QDir(Files.path()).mkpath(QStringLiteral("Clock"));
    const QString bas = WriteFile(Files, QStringLiteral("Clock/clock.bas"), "$regfile = \"m128def.dat\"\r\nEnd\r\n");
    WriteFile(Files, QStringLiteral("Clock/clock.hex"), MakeHex(QByteArray(16, 1), 0));
    WriteFile(Files, QStringLiteral("Clock/clock.eep"), MakeHex(QByteArray(8, 2), 0));
    auto w = open();
    auto* tabs = Control<QTabWidget>(*w, "PageControl_Projects");
    tabs->setCurrentIndex(2);
    load(*w, "SpeedButton_LoadBascomProject", bas);
    ASSERT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    ASSERT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_EepromProgram")->isEnabled());

    // A second start hands over a flash image: the image tab comes to the
    // front with it, and the BASCOM program's EEPROM image goes.
    const QString flash = hexFile(QStringLiteral("other.hex"), 32);
    w->requestOpen({flash});
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(w->session().FlashFile, flash);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().EepromFile, QString());
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::NoFile);
    EXPECT_FALSE(w->session().EepromBuffer.Loaded);
    EXPECT_EQ(Control<PathLabel>(*w, "Label_EepromFile")->text(), QString());
    EXPECT_FALSE(Control<QPushButton>(*w, "SpeedButton_A_EepromProgram")->isEnabled());
    EXPECT_EQ(Control<QComboBox>(*w, "ComboBox_RecentEepromFile")->currentIndex(), -1);

    // On the image tab the EEPROM image chosen there stays with a new flash image.
    const QString eeprom = WriteFile(Files, QStringLiteral("data.eep"), MakeHex(QByteArray(8, 3), 0));
    load(*w, "SpeedButton_A_LoadEepromMemory", eeprom);
    w->requestOpen({hexFile(QStringLiteral("third.hex"), 16)});
    EXPECT_EQ(w->session().EepromFile, eeprom);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    EXPECT_TRUE(Control<QPushButton>(*w, "SpeedButton_A_EepromProgram")->isEnabled());
}

// ---- a port for this run only ----

TEST_F(Faults, APortGivenForOneRunIsNotStoredUnlessChosenInTheWindow)
{
    struct Case {
        const char* Name;
        bool Choose; // the user moves the port box with a key
        const char* Stored;
    };
    const Case cases[] = {
        {"only given", false, "ttyKEEP1"},
        {"chosen in the window", true, "ttyS2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        settings().WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ComPort"), QStringLiteral("ttyKEEP1"));
        auto w = open(QStringLiteral("/dev/pts/7"));
        auto* box = Control<PortComboBox>(*w, "ComboBox_ComPort");
        box->EnumeratePorts = [] { return std::vector<SerialPortEntry>{{"ttyS2", {}, {}, {}, {}}}; };
        box->fill();
        EXPECT_EQ(w->session().ComPortName, QStringLiteral("/dev/pts/7"));
        if (c.Choose) {
            w->show();
            QTest::keyClick(box, Qt::Key_Down);
            ASSERT_EQ(w->session().ComPortName, QStringLiteral("ttyS2"));
        }
        EXPECT_TRUE(w->close());
        EXPECT_EQ(settings().readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QString()),
                  QLatin1String(c.Stored));
    }
}

// ---- the reset: one choice of three ----

TEST_F(Faults, TheResetIsOneChoiceOfThreeKeptInTheKeysOfTheOldCheckBoxes)
{
    struct Case {
        const char* Name;
        const char* Chosen;
        ResetLine Line;
        std::optional<bool> Board, Touch; // the stored keys; none: not in the file
    };
    const Case cases[] = {
        {"nothing stored", "RadioButton_ResetNone", ResetLine::None, std::nullopt, std::nullopt},
        {"DTR/RTS", "CheckBox_ResetBoard", ResetLine::DtrRts, true, false},
        {"touch", "CheckBox_ResetTouch", ResetLine::Touch1200, false, true},
        {"both, edited by hand", "CheckBox_ResetTouch", ResetLine::Touch1200, true, true},
    };
    const char* const buttons[] = {"RadioButton_ResetNone", "CheckBox_ResetBoard", "CheckBox_ResetTouch"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(settings().FilePath());
        if (c.Board)
            settings().WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ResetBoard"), *c.Board);
        if (c.Touch)
            settings().WriteIniValue(QStringLiteral("Interface"), QStringLiteral("ResetTouch1200"), *c.Touch);
        auto w = open();
        for (const char* name : buttons)
            EXPECT_EQ(Control<QRadioButton>(*w, name)->isChecked(), QByteArray(name) == c.Chosen) << name;
        EXPECT_EQ(w->session().Connect.AutoReset, c.Line);
        EXPECT_TRUE(w->close());
    }
    // Each choice as the user makes it, and as the file keeps it.
    const struct {
        const char* Button;
        bool Board, Touch;
        ResetLine Line;
    } choices[] = {
        {"CheckBox_ResetBoard", true, false, ResetLine::DtrRts},
        {"CheckBox_ResetTouch", false, true, ResetLine::Touch1200},
        {"RadioButton_ResetNone", false, false, ResetLine::None},
    };
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.Button);
        auto w = open();
        w->show();
        QTest::mouseClick(Control<QRadioButton>(*w, choice.Button), Qt::LeftButton);
        for (const char* name : buttons)
            EXPECT_EQ(Control<QRadioButton>(*w, name)->isChecked(), QByteArray(name) == choice.Button) << name;
        EXPECT_EQ(w->session().Connect.AutoReset, choice.Line);
        EXPECT_TRUE(w->close());
        EXPECT_EQ(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetBoard"), !choice.Board), choice.Board);
        EXPECT_EQ(settings().readBool(QStringLiteral("Interface"), QStringLiteral("ResetTouch1200"), !choice.Touch), choice.Touch);
    }
}

// ---- a refused BASCOM file ----

TEST_F(Faults, ABascomFileWithoutRegfileIsNamedWithTheReasonAndItsListShowsNothingLoaded)
{
    QDir(Files.path()).mkpath(QStringLiteral("Clock"));
    const QString good = WriteFile(Files, QStringLiteral("Clock/clock.bas"), "$regfile = \"m128def.dat\"\r\n");
    WriteFile(Files, QStringLiteral("Clock/clock.hex"), MakeHex(QByteArray(16, 1), 0));
    const QString broken = WriteFile(Files, QStringLiteral("broken.bas"), "' no register file\r\n");
    auto w = open();
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(2);
    auto* list = Control<QComboBox>(*w, "ComboBox_BascomProject");
    load(*w, "SpeedButton_LoadBascomProject", good);
    ASSERT_EQ(list->currentText(), good);
    ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);

    struct Case {
        const char* Name;
        std::function<void()> Choose;
    };
    const Case cases[] = {
        {"from the load button", [&] { load(*w, "SpeedButton_LoadBascomProject", broken); }},
        {"dropped", [&] { w->openDroppedFile(broken); }},
        {"from the list", [&] {
             list->addItem(broken);
             list->setCurrentIndex(list->count() - 1);
             emit list->activated(list->currentIndex());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        load(*w, "SpeedButton_LoadBascomProject", good);
        ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
        c.Choose();
        EXPECT_EQ(w->mainLog()->plainLog(),
                  QStringLiteral("No Bascom File: %1 has no $regfile line (the chip's register file)\n")
                      .arg(QDir::toNativeSeparators(broken)));
        EXPECT_EQ(w->session().FlashStatus, MemoryStatus::NoFile);
        EXPECT_EQ(Control<PathLabel>(*w, "Label_FlashFile")->text(), QString());
        // Nothing of a project is loaded, so the list names none.
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_GE(list->findText(good), 0); // still listed, only not shown
    }
}

// ---- load reports and a job's result in sight ----

TEST_F(Faults, AStartWithAFlashAndAnEepromFileKeepsBothLoadReports)
{
    const QString flash = hexFile(QStringLiteral("app.hex"), 32);
    const QString eeprom = WriteFile(Files, QStringLiteral("app.eep"), MakeHex(QByteArray(8, 3), 0));
    auto w = open();
    w->requestOpen({flash, eeprom});
    const QString log = w->mainLog()->plainLog();
    const qsizetype flashReport = log.indexOf(QStringLiteral("READ FLASH HEX FILE\n") + flash);
    const qsizetype eepromReport = log.indexOf(QStringLiteral("READ EEPROM HEX FILE\n") + eeprom);
    EXPECT_EQ(flashReport, 0) << log.toStdString();
    EXPECT_GT(eepromReport, flashReport) << log.toStdString();
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    EXPECT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
}

TEST_F(Faults, AfterAJobItsResultLineIsInViewAboveTheSuggestionsAndLaterReports)
{
    BoardOptions bo;
    bo.SilentAttempts = 1000000;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    load(*w, "SpeedButton_A_LoadFlashMemory", hexFile(QStringLiteral("app.hex"), 64));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Abort at the prompt; meanwhile a second start hands over a file.
    const QString eeprom = WriteFile(Files, QStringLiteral("data.eep"), MakeHex(QByteArray(8, 3), 0));
    bool aborted = false;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (aborted || !w->connectDialog()->isVisible())
            return;
        aborted = true;
        w->requestOpen({eeprom});
        w->connectDialog()->AbortButton()->click();
    });
    user.start();
    Control<QPushButton>(*w, "SpeedButton_A_FlashVerify")->click();
    ASSERT_TRUE(waitFor([&] { return !w->jobRunning() && w->session().EepromBuffer.Loaded; }));
    user.stop();
    ASSERT_TRUE(aborted);
    LogView& log = *w->mainLog();
    const QStringList lines = log.plainLog().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 20);
    ASSERT_EQ(lines[1], QStringLiteral("ERROR: Not successful!"));
    EXPECT_TRUE(lines.contains(QStringLiteral("READ EEPROM HEX FILE"))) << lines.join('|').toStdString();
    QTest::qWait(50);
    EXPECT_TRUE(lineInView(log, 1));
    EXPECT_TRUE(lineInView(log, 0)); // the heading above it, room allowing
    EXPECT_FALSE(lineInView(log, static_cast<int>(lines.size()) - 2)); // not the end
    // A load that starts afresh follows the end again.
    load(*w, "SpeedButton_A_LoadFlashMemory", hexFile(QStringLiteral("next.hex"), 64));
    const int last = static_cast<int>(log.plainLog().split(QLatin1Char('\n')).size()) - 2;
    EXPECT_TRUE(lineInView(log, last));
}

// ---- the debug window beside the main window ----

// The rectangle of `w` on the screen.
QRect GlobalRect(const QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

TEST_F(Faults, TheDebugWindowGoesBesideWhereItFitsElseLeavesTheJobPanelAndProgressBarInSight)
{
    QFile marker(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), kScreen);
    struct Case {
        const char* Name;
        std::optional<int> Left; // the main window's place; none: centred (the first start)
        bool Beside;             // room for the whole debug window beside it
    };
    const Case cases[] = {
        {"centred", std::nullopt, false},
        {"at the left edge", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = open();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        if (c.Left) {
            w->move(*c.Left, 40);
            ASSERT_TRUE(waitFor([&] { return w->frameGeometry().left() == *c.Left; }, 5000));
        }
        const QRect main = w->frameGeometry();
        for (int i = 0; i < 3; ++i) // on (the hidden one stays), off, on: a new one, shown
            w->toggleDebugWindow();
        QWidget* debug = w->debugWindow();
        ASSERT_NE(debug, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(debug));
        QTest::qWait(50);
        const QRect frame = debug->frameGeometry();
        EXPECT_TRUE(area.contains(frame));
        EXPECT_EQ(w->frameGeometry(), main); // the main window stays where it was
        EXPECT_FALSE(frame.intersects(GlobalRect(Control<QWidget>(*w, "Panel4"))));
        EXPECT_FALSE(frame.intersects(GlobalRect(Control<QProgressBar>(*w, "ProgressBar1"))));
        if (c.Beside) {
            EXPECT_FALSE(frame.intersects(main));
            EXPECT_EQ(debug->width(), 592);
        }
        EXPECT_TRUE(w->close());
    }
}

// The placement on the screens users have; the main window at its first-start
// place or pushed to one side.
TEST(DebugWindowPlace, BesideWhereItFitsElseClearOfTheControlsThatMustStayInSight)
{
    const QSize wanted(600, 620);
    const QSize smallest(308, 268);
    struct Case {
        const char* Name;
        QRect Area;
        QRect Main;
        bool Beside; // clear of the main window altogether
    };
    // A main window of 990 x 620 (frame included) with its job panel and
    // progress bar at the bottom right, as the window has them.
    const auto main = [](int left, int top) { return QRect(left, top, 990, 620); };
    const Case cases[] = {
        {"1920 x 1080, centred", QRect(0, 0, 1920, 1080), main(465, 230), true},
        {"1920 x 1080, panel on the left", QRect(0, 40, 1920, 1040), main(465, 270), true},
        {"1600 x 900, centred", QRect(0, 0, 1600, 900), main(305, 140), false},
        {"1600 x 900, at the right edge", QRect(0, 0, 1600, 900), main(610, 140), true},
        {"1280 x 800, centred", QRect(0, 0, 1280, 800), main(145, 90), false},
        {"1024 x 768", QRect(0, 0, 1024, 768), main(17, 74), false},
        {"1366 x 768 with a panel", QRect(0, 0, 1366, 740), main(188, 60), false},
        {"2560 x 1440", QRect(0, 0, 2560, 1440), main(785, 410), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QRect jobPanel(c.Main.left() + 560, c.Main.top() + 460, 420, 130);
        const QRect progress(c.Main.left() + 150, c.Main.bottom() - 16, 820, 12);
        const QRect frame = PlaceBeside(c.Main, wanted, smallest, c.Area, {jobPanel, progress});
        EXPECT_TRUE(c.Area.contains(frame));
        EXPECT_FALSE(frame.intersects(jobPanel));
        EXPECT_FALSE(frame.intersects(progress));
        EXPECT_GE(frame.width(), smallest.width());
        EXPECT_GE(frame.height(), smallest.height());
        EXPECT_EQ(!frame.intersects(c.Main), c.Beside);
    }
    // With the room, the whole window beside the main window, top-aligned;
    // else beside it as wide as the room is.
    EXPECT_EQ(PlaceBeside(main(785, 410), wanted, smallest, QRect(0, 0, 2560, 1440), {}), QRect(1775, 410, 600, 620));
    EXPECT_EQ(PlaceBeside(main(465, 230), wanted, smallest, QRect(0, 0, 1920, 1080), {}), QRect(1455, 230, 465, 620));
}

}  // namespace
