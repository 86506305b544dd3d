// The window while a job runs beside it: a debug window that the window
// manager closes during a job, and the jobs after it. Offscreen, against the
// virtual board.
#include "DebugWindow.h"
#include "Dialogs.h"
#include "LogView.h"
#include "MainWindow.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"
#include "app/Settings.h"
#include "PortBox.h"
#include "Widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui_jobs";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Answers every dialog of the window as a test sets it, and keeps what was
// asked and reported.
class JobAnswers : public Dialogs {
public:
    QString OpenAnswer;
    QString SaveAnswer;
    bool QuestionAnswer = false;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, const QString&) override
    {
        return SaveAnswer;
    }
    QString TextAnswer;
    QString getText(QWidget*, const QString&, const QString&, const QString&) override { return TextAnswer; }
    void information(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString& text) override
    {
        Questions << text;
        return QuestionAnswer;
    }
    void error(QWidget*, const QString& text) override { Errors << text; }
    QStringList Errors;
    QStringList Questions;
};

// Standard error of this process, caught in a file for the life of the object.
class CaughtStderr {
public:
    CaughtStderr()
    {
        std::fflush(stderr);
        Saved = ::dup(2);
        File.open();
        ::dup2(File.handle(), 2);
    }
    ~CaughtStderr() { restore(); }
    CaughtStderr(const CaughtStderr&) = delete;
    CaughtStderr& operator=(const CaughtStderr&) = delete;
    QString text()
    {
        restore();
        File.seek(0);
        return QString::fromLocal8Bit(File.readAll());
    }

private:
    void restore()
    {
        if (Saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(Saved, 2);
        ::close(Saved);
        Saved = -1;
    }
    QTemporaryFile File;
    int Saved = -1;
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class WindowJobs : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    QTemporaryDir ProgramFolder;
    JobAnswers Answers;

    std::unique_ptr<MainWindow> open(const QString& port)
    {
        return OpenTestWindow(Config.path(), ProgramFolder.path(), Files.path(), port, &Answers);
    }
};

// The title bar's close button: a close event from outside, which no busy
// filter holds back.
void CloseAsTheWindowManagerDoes(QWidget* w)
{
    QCloseEvent close;
    QApplication::sendEvent(w, &close);
    if (close.isAccepted())
        w->close();
}

TEST_F(WindowJobs, ADebugWindowClosedDuringAJobHidesUntilItsEndAndTheNextJobRunsWithoutIt)
{
    BoardOptions bo;
    bo.SilentAttempts = 6; // the job waits for the board a while
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    QFile gate(ProgramFolder.filePath(QStringLiteral("TraceGate")));
    ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    gate.close();
    auto w = open(board.devicePath());
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(3000, 0x5A), 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();
    QPointer<DebugWindow> debug = w->debugWindow();
    ASSERT_NE(debug, nullptr);
    debug->show();

    bool closedDuring = false;
    bool stayedDuring = false;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (closedDuring || !w->jobRunning() || !debug)
            return;
        closedDuring = true;
        CloseAsTheWindowManagerDoes(debug);
        QApplication::processEvents(); // a deferred delete would run here
        stayedDuring = debug && !debug->isVisible();
    });
    probe.start();
    Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    probe.stop();
    ASSERT_TRUE(closedDuring);
    EXPECT_TRUE(stayedDuring);
    // Once the job ended, the close it asked for is done.
    EXPECT_TRUE(WaitFor([&] { return debug.isNull(); }, 5000));
    EXPECT_EQ(w->debugWindow(), nullptr);
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Programming Flash Memory was successful.")));

    // The next job writes its trace nowhere, and its transcript whole.
    board.stop();
    BoardOptions quick;
    VirtualBoard next(quick);
    ASSERT_TRUE(next.start());
    w->session().ComPortName = next.devicePath();
    Control<QPushButton>(*w, "SpeedButton_A_FlashVerify")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("VERIFY FLASH MEMORY")));
    EXPECT_TRUE(Answers.Errors.isEmpty()) << Answers.Errors.join('|').toStdString();
}

TEST_F(WindowJobs, ClosingTheMainWindowAfterAJobStartedStopsItBeforeTheWindowsGo)
{
    BoardOptions bo;
    bo.SilentAttempts = 1000000; // the job waits for the board until stopped
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(300, 0x5A), 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();
    w->debugWindow()->show();
    Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->click();
    ASSERT_TRUE(w->jobRunning());
    ASSERT_TRUE(WaitFor([&] { return board.countFrames('S') > 2; }, 20000));
    // Destroyed with the job still writing its trace into the debug window.
    w.reset();
}

// Bytes that differ from both the erased state and the board's fill pattern.
QByteArray Bytes(int count, int seed = 0)
{
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>((i * 13 + seed * 5 + 1) & 0x7F);
    return out;
}

QAction* MenuAction(MainWindow& w, const char* name)
{
    auto* a = w.findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
}

TEST_F(WindowJobs, BothMemoriesInOneConnectionAndAReadIntoAFileThatLoadsBack)
{
    VirtualBoard board(BoardOptions{});
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    const QByteArray flash = Bytes(700);
    const QByteArray eeprom = Bytes(24, 3);
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(flash, 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.eep"), MakeHex(eeprom, 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadEepromMemory")->click();
    w->show();

    Control<QPushButton>(*w, "SpeedButton_A_Program")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Programming Flash + Eeprom Memory was successful.")))
        << w->mainLog()->plainLog().toStdString();
    EXPECT_EQ(board.countFrames('S') > 0, true);
    EXPECT_EQ(board.flash().left(flash.size()), flash);
    EXPECT_EQ(board.eeprom().left(eeprom.size()), eeprom);

    // Read the flash back into a file; "yes" shows it as the flash image.
    Answers.SaveAnswer = Files.filePath(QStringLiteral("back.hex"));
    Answers.QuestionAnswer = true;
    MenuAction(*w, "Action_ReadFlash")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    ASSERT_TRUE(QFileInfo::exists(Answers.SaveAnswer)) << w->mainLog()->plainLog().toStdString();
    EXPECT_EQ(w->session().FlashFile, Answers.SaveAnswer);
    EXPECT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    uint8_t first[700] = {};
    ASSERT_TRUE(w->session().FlashBuffer.getBytesByAdress(first, 700, 0));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first), 700), flash);

    // A read that cannot be saved touches no board.
    board.clearFrames();
    Answers.SaveAnswer = QStringLiteral("/nonexistent-folder/x.hex");
    MenuAction(*w, "Action_ReadEeprom")->trigger();
    EXPECT_FALSE(w->jobRunning());
    EXPECT_EQ(board.countFrames('S'), 0);
    ASSERT_EQ(Answers.Errors.size(), 1);
    EXPECT_TRUE(Answers.Errors.front().startsWith(QStringLiteral("Cannot write /nonexistent-folder/x.hex")));

    // The log as plain text.
    Answers.SaveAnswer = Files.filePath(QStringLiteral("log.txt"));
    MenuAction(*w, "Action_SaveLog")->trigger();
    QFile saved(Answers.SaveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), w->mainLog()->plainLog());
}

// The bar fills once for the whole job: program and verify share it, and
// its time left at the start is what the wire needs for both.
TEST_F(WindowJobs, OneBarForTheWholeJobThatNeverGoesBackAndATimeLeftFromTheWire)
{
    BoardOptions bo;
    bo.Realtime = true;
    VirtualBoard board(bo);
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    constexpr int kImage = 10000;
    Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(Bytes(kImage), 0));
    Control<QPushButton>(*w, "SpeedButton_A_LoadFlashMemory")->click();
    w->show();
    auto* bar = Control<QProgressBar>(*w, "ProgressBar1");

    std::vector<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) {
        if (w->jobRunning())
            values.push_back(v);
    });
    // Every text the bar shows is the title's too: the first of each step.
    QString firstLeft;
    int verifyStart = -1;
    QObject::connect(w.get(), &QWidget::windowTitleChanged, bar, [&] {
        const QString text = bar->accessibleName();
        if (firstLeft.isEmpty() && text.startsWith(QStringLiteral("Program Flash Memory ")))
            firstLeft = text;
        if (verifyStart < 0 && text.startsWith(QStringLiteral("Verify Flash Memory ")))
            verifyStart = bar->value();
    });
    Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    ASSERT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Verify Flash Memory ... OK")))
        << w->mainLog()->plainLog().toStdString();

    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(values.back(), bar->maximum() * 99 / 100);
    // Verify begins where program ended, well past the start.
    EXPECT_GT(verifyStart, bar->maximum() / 4);
    EXPECT_EQ(bar->value(), 0); // and the bar is empty once the job is over

    // What the wire needs at 40 us a byte: every page's address, and for
    // the pages with data the block, the flash's 20 ms write time and
    // the block read back.
    const TMicroModul& m = w->session().CurrentModul;
    const qint64 pages = m.ApplicationPages();
    const qint64 data = (kImage + m.FlashPageSize - 1) / m.FlashPageSize;
    const qint64 wireUs = 2 * pages * 6 * 40 + data * ((m.FlashPageSize + 6) * 40 + 20000) + data * (m.FlashPageSize + 5) * 40;
    const QRegularExpressionMatch left =
        QRegularExpression(QStringLiteral("^Program Flash Memory \\d+% \u2014 \\d+ s, (\\d+) s left$")).match(firstLeft);
    ASSERT_TRUE(left.hasMatch()) << firstLeft.toStdString();
    const double seconds = left.captured(1).toDouble();
    EXPECT_GE(seconds, 0.5 * static_cast<double>(wireUs) / 1e6) << firstLeft.toStdString();
    EXPECT_LE(seconds, 1.5 * static_cast<double>(wireUs) / 1e6 + 1) << firstLeft.toStdString();
}

// A project built for another device than the target's: the window asks
// before every job that writes, verifies or erases, and "no" sends nothing.
TEST_F(WindowJobs, AProjectForAnotherDeviceAsksBeforeTheJobAndNoSendsNothing)
{
    VirtualBoard board(BoardOptions{});
    ASSERT_TRUE(board.start());
    auto w = open(board.devicePath());
    const QString target = w->session().CurrentModul.MicrocontrollerName;
    ASSERT_EQ(target, QStringLiteral("ATmega128A"));
    for (const char* configuration : {"Debug", "Release"}) {
        QDir(Files.path()).mkpath(QStringLiteral("Blink/%1").arg(QLatin1String(configuration)));
        WriteFile(Files, QStringLiteral("Blink/%1/Blink.hex").arg(QLatin1String(configuration)), MakeHex(Bytes(700), 0));
        WriteFile(Files, QStringLiteral("Blink/%1/Blink.eep").arg(QLatin1String(configuration)), MakeHex(Bytes(16, 2), 0));
    }
    const auto project = [&](const char* device) {
        return WriteFile(Files, QStringLiteral("Blink/Blink.cproj"),
                         QByteArray("<Project>\r\n  <PropertyGroup>\r\n    <avrdevice>") + device +
                             "</avrdevice>\r\n  </PropertyGroup>\r\n</Project>\r\n");
    };
    Answers.OpenAnswer = project("ATmega2560");
    Control<QTabWidget>(*w, "PageControl_Projects")->setCurrentIndex(1);
    Control<QPushButton>(*w, "SpeedButton_LoadAtmelStudioProject")->click();
    ASSERT_EQ(w->session().FlashStatus, MemoryStatus::Loaded);
    ASSERT_EQ(w->session().EepromStatus, MemoryStatus::Loaded);
    w->show();

    const QString asked = QStringLiteral("The project is for ATmega2560, but the target is %1. Run the job anyway?").arg(target);
    const QString notStarted = QStringLiteral("Not started: the project is for ATmega2560, the target is %1.").arg(target);
    for (const char* button : {"SpeedButton_A_FlashProgram", "SpeedButton_A_FlashVerify", "SpeedButton_A_FlashErase",
                               "SpeedButton_A_EepromProgram", "SpeedButton_A_EepromVerify", "SpeedButton_A_EepromErase",
                               "SpeedButton_A_Program"}) {
        SCOPED_TRACE(button);
        Answers.Questions.clear();
        Answers.QuestionAnswer = false;
        Control<QPushButton>(*w, button)->click();
        EXPECT_FALSE(w->jobRunning());
        EXPECT_EQ(Answers.Questions, QStringList{asked});
        EXPECT_TRUE(board.frames().empty()); // the port was not even opened
        EXPECT_TRUE(w->mainLog()->plainLog().endsWith(notStarted + QLatin1Char('\n'))) << w->mainLog()->plainLog().toStdString();
    }

    // A read writes nothing on the board: no question.
    Answers.Questions.clear();
    Answers.SaveAnswer = Files.filePath(QStringLiteral("back.eep"));
    MenuAction(*w, "Action_ReadEeprom")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    EXPECT_FALSE(Answers.Questions.contains(asked)) << Answers.Questions.join('|').toStdString();
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Reading Eeprom Memory was successful.")));

    // Yes runs the job.
    Answers.Questions.clear();
    Answers.QuestionAnswer = true;
    Control<QPushButton>(*w, "SpeedButton_A_FlashProgram")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    EXPECT_EQ(Answers.Questions, QStringList{asked});
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Programming Flash Memory was successful.")));
    EXPECT_EQ(board.flash().left(700), Bytes(700));

    // A project for the target's chip (ATmega128 is the ATmega128A) asks nothing.
    Answers.Questions.clear();
    project("ATmega128");
    Control<QPushButton>(*w, "SpeedButton_A_FlashVerify")->click();
    ASSERT_TRUE(WaitFor([&] { return !w->jobRunning(); }));
    EXPECT_TRUE(Answers.Questions.isEmpty());
    EXPECT_TRUE(w->mainLog()->plainLog().contains(QStringLiteral("Verifying Flash Memory was successful.")));
}

TEST_F(WindowJobs, ATypedPortIsCheckedTakenAndKeptAsTheUsersChoice)
{
    VirtualBoard board(BoardOptions{});
    ASSERT_TRUE(board.start());
    auto w = open(QStringLiteral("ttyKavritoGiven0")); // --port for this run only
    auto* box = Control<PortComboBox>(*w, "ComboBox_ComPort");

    // Not a port: said why, nothing taken.
    Answers.TextAnswer = QStringLiteral("rfc2217://bench-pi");
    MenuAction(*w, "Action_TypePort")->trigger();
    ASSERT_EQ(Answers.Errors.size(), 1);
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("ttyKavritoGiven0"));

    // A path the list does not offer, then a network port: taken, shown and
    // stored at the close although --port was given.
    Answers.TextAnswer = board.devicePath();
    MenuAction(*w, "Action_TypePort")->trigger();
    EXPECT_EQ(w->session().ComPortName, board.devicePath());
    EXPECT_EQ(box->portAt(box->currentIndex()), board.devicePath());
    Answers.TextAnswer = QStringLiteral("  rfc2217://localhost:4000  ");
    MenuAction(*w, "Action_TypePort")->trigger();
    EXPECT_EQ(w->session().ComPortName, QStringLiteral("rfc2217://localhost:4000"));
    EXPECT_EQ(box->toolTip(), QStringLiteral("rfc2217://localhost:4000"));
    w->close();
    EXPECT_EQ(SettingsFile(nullptr, Config.path()).readString(QStringLiteral("Interface"), QStringLiteral("ComPort"), QString()),
              QStringLiteral("rfc2217://localhost:4000"));
    EXPECT_EQ(Answers.Errors.size(), 1);
}

class StoppableJob : public WindowJobs {
protected:
    void SetUp() override
    {
        BoardOptions bo;
        bo.Realtime = true; // 25000 bytes/s: 120 KiB take seconds
        Board = std::make_unique<VirtualBoard>(bo);
        ASSERT_TRUE(Board->start());
        W = open(Board->devicePath());
        Answers.OpenAnswer = WriteFile(Files, QStringLiteral("big.hex"), MakeHex(QByteArray(120 * 1024, 0x5A), 0));
        Control<QPushButton>(*W, "SpeedButton_A_LoadFlashMemory")->click();
        W->show();
    }
    // Starts Program Flash and waits until some pages went out.
    void startAndWaitForPages()
    {
        EXPECT_FALSE(Control<QPushButton>(*W, "SpeedButton_Stop")->isVisible());
        Control<QPushButton>(*W, "SpeedButton_A_FlashProgram")->click();
        ASSERT_TRUE(WaitFor([&] { return Board->countFrames('B') >= 3; }, 30000));
    }
    std::unique_ptr<VirtualBoard> Board;
    std::unique_ptr<MainWindow> W;
};

TEST_F(StoppableJob, TheStopButtonAndItsKeyEndTheTransferAfterItsPageAndTheTranscriptSaysWhere)
{
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+." : "the button");
        startAndWaitForPages();
        auto* stop = Control<QPushButton>(*W, "SpeedButton_Stop");
        EXPECT_TRUE(stop->isVisible());
        EXPECT_TRUE(stop->isEnabled());
        if (byKey)
            QTest::keyClick(W.get(), Qt::Key_Period, Qt::ControlModifier);
        else
            QTest::mouseClick(stop, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !W->jobRunning(); }, 30000));
        const QString log = W->mainLog()->plainLog();
        EXPECT_TRUE(log.contains(QStringLiteral("Program Flash Memory ... Interrupted after page "))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("; the board holds a partial image."))) << log.toStdString();
        EXPECT_FALSE(stop->isVisible());
        EXPECT_EQ(Board->countFrames('E'), 0); // the application was not started
        EXPECT_TRUE(Answers.Errors.isEmpty());
        Board->clearFrames();
    }
}

TEST_F(StoppableJob, TheProgressNamesTheStepItsShareAndTheTimeInTheBarAndTheTitle)
{
    auto* bar = Control<QProgressBar>(*W, "ProgressBar1");
    startAndWaitForPages();
    ASSERT_TRUE(WaitFor([&] { return bar->accessibleName().contains(QStringLiteral(" s left")); }, 30000));
    const QString text = bar->accessibleName();
    const QRegularExpression shape(QStringLiteral("^Program Flash Memory (\\d+)% \u2014 \\d+ s, \\d+ s left$"));
    const QRegularExpressionMatch m = shape.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_LT(m.captured(1).toInt(), 100);
    EXPECT_EQ(bar->text(), text); // what is painted is what is read
    EXPECT_EQ(W->windowTitle(), QStringLiteral("Kavrito \u2014 ") + text);
    W->stopJob();
    ASSERT_TRUE(WaitFor([&] { return !W->jobRunning(); }, 30000));
    EXPECT_EQ(W->windowTitle(), QStringLiteral("Kavrito"));
    EXPECT_EQ(bar->text(), QString());
}

TEST_F(StoppableJob, ClosingDuringAJobAsksAndYesStopsAndClosesOnceTheJobHasEnded)
{
    startAndWaitForPages();
    Answers.QuestionAnswer = false;
    EXPECT_FALSE(W->close());
    EXPECT_EQ(Answers.Questions, QStringList{QStringLiteral("A job is running. Stop it and close?")});
    EXPECT_TRUE(W->jobRunning()); // no: the job goes on
    EXPECT_TRUE(W->isVisible());

    Answers.QuestionAnswer = true;
    W->close();
    ASSERT_TRUE(WaitFor([&] { return !W->isVisible(); }, 30000));
    EXPECT_FALSE(W->jobRunning());
    EXPECT_TRUE(W->mainLog()->plainLog().contains(QStringLiteral("; the board holds a partial image.")));
    // Saved at the close, as any close saves.
    EXPECT_TRUE(QFileInfo::exists(Config.filePath(QStringLiteral("Kavrito2/Kavrito.ini"))));
}

TEST_F(StoppableJob, ASigtermDuringATransferEndsItAfterItsPageAndSaysSoOnStandardError)
{
    CaughtStderr err;
    startAndWaitForPages();
    W->requestClose(SIGTERM); // what the signal handler's pipe hands to the window
    ASSERT_TRUE(WaitFor([&] { return !W->isVisible(); }, 30000));
    const QString text = err.text();
    EXPECT_TRUE(text.contains(QStringLiteral("kavrito: Program Flash: Program Flash Memory stopped by SIGTERM after page ")))
        << text.toStdString();
    EXPECT_TRUE(Answers.Questions.isEmpty()); // a signal does not ask
}

TEST_F(StoppableJob, DuringAJobTheLogScrollsAndItsTextCanBeSelectedAndCopied)
{
    startAndWaitForPages();
    // Enough lines that the log scrolls (the job cleared it at its start).
    for (int i = 0; i < 200; ++i)
        W->mainLog()->append(LogEntry{fsNone, LogColor::Black, 0, QStringLiteral("line %1").arg(i), true});
    W->mainLog()->flush();
    QScrollBar* bar = W->mainLog()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QWidget* view = W->mainLog()->viewport();
    const int before = bar->value();
    QWheelEvent up(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &up);
    EXPECT_NE(bar->value(), before);
    QTest::keyClick(W->mainLog(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(W->mainLog()->textCursor().hasSelection());
    // Changing things stays refused: a job button's click is dropped.
    QTest::mouseClick(Control<QPushButton>(*W, "SpeedButton_A_EepromErase"), Qt::LeftButton);
    W->stopJob();
    ASSERT_TRUE(WaitFor([&] { return !W->jobRunning(); }, 30000));
    EXPECT_FALSE(W->mainLog()->plainLog().contains(QStringLiteral("ERASE EEPROM MEMORY")));
}

}  // namespace
