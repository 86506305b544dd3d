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

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
    OpenAnswers Answers;

    std::unique_ptr<MainWindow> open(const QString& port)
    {
        MainWindowOptions o;
        o.ConfigRoot = Config.path();
        o.ProgramFolder = ProgramFolder.path();
        o.PortOverride = port;
        o.DialogProvider = &Answers;
        auto w = std::make_unique<MainWindow>(o);
        w->arduinoFolders().PreferencesFile = Files.filePath(QStringLiteral("no-preferences.txt"));
        w->arduinoFolders().Ide2CliConfig = Files.filePath(QStringLiteral("no-cli.yaml"));
        return w;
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

}  // namespace
