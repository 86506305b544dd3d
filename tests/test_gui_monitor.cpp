// The window's serial monitor: its controls and settings, the output view
// (autoscroll, a flood without line breaks, copy and save), and, against the
// virtual board's application over a real pseudo-terminal, what the board
// prints, a line sent to it, a job on the monitored port, and the line a job
// hands over after it started the application. Offscreen.
#include "Colours.h"
#include "Keys.h"
#include "MainWindow.h"
#include "MonitorView.h"
#include "MonitorWindow.h"
#include "SendLine.h"
#include "TestSupport.h"
#include "TestWindow.h"
#include "VirtualBoard.h"
#include "WidgetLookup.h"
#include "Widgets.h"
#include "ConnectDialog.h"
#include "LogView.h"

#include "app/Settings.h"
#include "jobs/ProgManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

class MonitorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui_monitor";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<QApplication> App;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MonitorEnvironment);

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Answers the file dialogs as a test sets them and keeps the error boxes' texts.
class MonitorAnswers : public Dialogs {
public:
    QString OpenAnswer;
    QString SaveAnswer;
    QStringList Errors;
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return OpenAnswer; }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, const QString&) override
    {
        return SaveAnswer;
    }
    void information(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    void error(QWidget*, const QString& text) override { Errors << text; }
};

// What the board sent, as the monitor's thread hands it over.
MonitorBatch Batch(const QByteArray& bytes)
{
    MonitorBatch b;
    b.Chunks.push_back(MonitorChunk{QDateTime::currentMSecsSinceEpoch(), bytes, false});
    return b;
}

QByteArray Lines(int from, int count)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    return out;
}

class Monitor : public ::testing::Test {
protected:
    QTemporaryDir Config;
    QTemporaryDir Files;
    MonitorAnswers Answers;
    std::unique_ptr<MainWindow> W;
    MonitorWindow* M = nullptr;

    void SetUp() override { reopen(); }
    void TearDown() override
    {
        if (W)
            W->close();
        W.reset();
    }
    // The main window on `port`, shown, and its monitor window.
    void reopen(const QString& port = QString())
    {
        if (W)
            W->close();
        W = OpenTestWindow(Config.path(), Files.path(), Files.path(), port, &Answers);
        W->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
        M = W->monitorWindow();
        ASSERT_NE(M, nullptr);
    }
    void openMonitor()
    {
        M->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(M));
    }
    template <typename T>
    T* control(const char* name) const
    {
        return Control<T>(*M, name);
    }
    MonitorView* view() const { return control<MonitorView>("MonitorView_Output"); }
    QString shown() const { return view()->toPlainText(); }
    void typeBaud(const QString& text)
    {
        QLineEdit* edit = control<QComboBox>("ComboBox_MonitorBaud")->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

TEST(JobNotes, SayWhatTheJobDidWithWhichImage)
{
    struct Case {
        Job Run;
        const char* Done;
    };
    const Case cases[] = {
        {ProgramFlashJob, "programmed with image blink.hex"},
        {VerifyFlashJob, "verified with image blink.hex"},
        {EraseFlashJob, "flash erased"},
        {ProgramEepromJob, "EEPROM programmed with image data.eep"},
        {VerifyEepromJob, "EEPROM verified with image data.eep"},
        {EraseEepromJob, "EEPROM erased"},
        {ReadFlashJob, "flash read"},
        {ReadEepromJob, "EEPROM read"},
        {ProgramFlashAndEepromJob, "programmed with images blink.hex and data.eep"},
        {[](Session&, const JobContext&) { return JobOutcome{}; }, "a job ran"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobDoneText(c.Run, QStringLiteral("/home/u/blink.hex"), QStringLiteral("/home/u/data.eep")),
                  QLatin1String(c.Done));

    const qint64 at = QDateTime(QDate(2027, 1, 3), QTime(12, 3, 11)).toMSecsSinceEpoch();
    JobOutcome ok;
    ok.Result = JobResult::Succeeded;
    EXPECT_EQ(JobNoteText(QStringLiteral("flash erased"), ok, at), QStringLiteral("flash erased at 12:03:11"));
    JobOutcome failed;
    failed.Result = JobResult::FlashVerifyFailed;
    EXPECT_EQ(JobNoteText(QStringLiteral("verified with image a.hex"), failed, at),
              QStringLiteral("verified with image a.hex at 12:03:11, not successful"));
    JobOutcome stopped;
    stopped.Result = JobResult::Interrupted;
    EXPECT_EQ(JobNoteText(QStringLiteral("flash read"), stopped, at), QStringLiteral("flash read at 12:03:11, stopped"));
}

TEST_F(Monitor, CtrlShiftMAndTheBoardMenuOpenItWithTheFocusOnTheSendLine)
{
    ASSERT_FALSE(M->isVisible());
    QApplication::setActiveWindow(W.get());
    QTest::keyClick(W.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return M->isVisible(); }, 5000));
    EXPECT_EQ(QKeySequence(Keys::SerialMonitor).toString(QKeySequence::PortableText), QStringLiteral("Ctrl+Shift+M"));
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == control<QWidget>("Edit_MonitorSend"); }, 5000));
    M->close();
    EXPECT_FALSE(M->isVisible());
    Control<QAction>(*W, "Action_SerialMonitor")->trigger();
    EXPECT_TRUE(M->isVisible());
    // The menu's check entry and the window's check box are one setting.
    auto* after = control<QCheckBox>("CheckBox_MonitorAfterProgramming");
    EXPECT_FALSE(after->isChecked());
    M->afterProgrammingAction()->trigger();
    EXPECT_TRUE(after->isChecked());
    after->setChecked(false);
    EXPECT_FALSE(M->afterProgrammingAction()->isChecked());
}

TEST_F(Monitor, ItsSettingsAreKeptInASectionOfTheirOwnAndComeBack)
{
    openMonitor();
    typeBaud(QStringLiteral("250000"));
    control<QComboBox>("ComboBox_MonitorLineEnding")->setCurrentIndex(3);
    control<QCheckBox>("CheckBox_MonitorEcho")->click();
    control<QCheckBox>("CheckBox_MonitorHex")->click();
    control<QCheckBox>("CheckBox_MonitorTimestamps")->click();
    control<QCheckBox>("CheckBox_MonitorAutoscroll")->click();
    control<QCheckBox>("CheckBox_MonitorAfterProgramming")->click();
    Answers.SaveAnswer = Files.filePath(QStringLiteral("board.log"));
    control<QPushButton>("Button_MonitorLogFile")->click();
    auto* send = control<SendLine>("Edit_MonitorSend");
    for (const char* line : {"first", "second"}) {
        QTest::keyClicks(send, QLatin1String(line));
        send->submit();
        send->clear(); // not connected: the line stays on it
    }
    M->resize(600, 380);
    M->move(40, 30);
    const QPoint place = M->pos();
    W->close();

    const SettingsFile ini(nullptr, Config.path());
    const QString section = QStringLiteral("SerialMonitor");
    EXPECT_EQ(ini.readInt(section, QStringLiteral("Baud"), 0), 250000);
    EXPECT_EQ(ini.readString(section, QStringLiteral("LineEnding"), QString()), QStringLiteral("crlf"));
    for (const char* key : {"Echo", "Hex", "Timestamps", "MonitorAfterProgramming"})
        EXPECT_TRUE(ini.readBool(section, QLatin1String(key), false)) << key;
    EXPECT_FALSE(ini.readBool(section, QStringLiteral("Autoscroll"), true));
    EXPECT_EQ(ini.readString(section, QStringLiteral("LogFile"), QString()), Answers.SaveAnswer);

    reopen();
    const MonitorSettings& s = M->monitorSettings();
    EXPECT_EQ(s.Baud, 250000);
    EXPECT_EQ(control<QComboBox>("ComboBox_MonitorBaud")->currentText(), QStringLiteral("250000"));
    EXPECT_EQ(s.Ending, LineEnding::CrLf);
    EXPECT_TRUE(s.Echo && s.Hex && s.Timestamps);
    EXPECT_EQ(s.LogFile, Answers.SaveAnswer);
    EXPECT_FALSE(control<QCheckBox>("CheckBox_MonitorAutoscroll")->isChecked());
    EXPECT_FALSE(view()->autoscroll());
    EXPECT_TRUE(M->monitorAfterProgramming());
    EXPECT_TRUE(M->afterProgrammingAction()->isChecked());
    EXPECT_EQ(control<SendLine>("Edit_MonitorSend")->history(), QStringList({"first", "second"}));
    openMonitor();
    EXPECT_EQ(M->size(), QSize(600, 380));
    EXPECT_EQ(M->pos(), place);
}

TEST_F(Monitor, ATypedSpeedIsCheckedAndOneNoPortTakesKeepsTheLastGood)
{
    openMonitor();
    typeBaud(QStringLiteral("31250"));
    EXPECT_EQ(M->monitorSettings().Baud, 31250);
    auto* state = control<QLabel>("Label_MonitorState");
    for (const char* typed : {"0", "100000001", "abc", ""}) {
        SCOPED_TRACE(typed);
        typeBaud(QLatin1String(typed));
        EXPECT_EQ(M->monitorSettings().Baud, 31250);
        EXPECT_EQ(control<QComboBox>("ComboBox_MonitorBaud")->currentText(), QStringLiteral("31250"));
        EXPECT_TRUE(state->text().contains(QLatin1String("is no speed"))) << state->text().toStdString();
        EXPECT_TRUE(state->text().contains(QLatin1String("31250")));
    }
    // The list offers the common speeds, 250000 among them.
    auto* baud = control<QComboBox>("ComboBox_MonitorBaud");
    EXPECT_GE(baud->findText(QStringLiteral("250000")), 0);
    EXPECT_GE(baud->findText(QStringLiteral("2000000")), 0);
    EXPECT_GE(baud->findText(QStringLiteral("300")), 0);
}

TEST_F(Monitor, TheSendLineGoesThroughItsHistoryWithUpAndDown)
{
    openMonitor();
    auto* send = control<SendLine>("Edit_MonitorSend");
    send->setHistory({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    QTest::keyClicks(send, QStringLiteral("typing"));
    const struct {
        Qt::Key Key;
        const char* Shows;
    } steps[] = {{Qt::Key_Up, "three"}, {Qt::Key_Up, "two"},   {Qt::Key_Up, "one"},    {Qt::Key_Up, "one"},
                 {Qt::Key_Down, "two"}, {Qt::Key_Down, "three"}, {Qt::Key_Down, "typing"}, {Qt::Key_Down, "typing"}};
    for (const auto& step : steps) {
        QTest::keyClick(send, step.Key);
        EXPECT_EQ(send->text(), QLatin1String(step.Shows));
    }
    // A line sent again moves to the newest place.
    send->setText(QStringLiteral("two"));
    send->submit();
    EXPECT_EQ(send->history(), QStringList({"one", "three", "two"}));
}

TEST_F(Monitor, AutoscrollHoldsWhileTheUserIsScrolledUpAndFollowsAgainAtTheEnd)
{
    openMonitor();
    MonitorView* v = view();
    QScrollBar* bar = v->verticalScrollBar();
    M->showBatch(Batch(Lines(0, 400)));
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Up by the wheel: the view holds and says so.
    QWheelEvent up(QPointF(10, 10), v->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 360),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &up);
    const int held = bar->value();
    ASSERT_LT(held, bar->maximum());
    const QString top = v->cursorForPosition(QPoint(2, 2)).block().text();
    EXPECT_TRUE(v->holding());
    EXPECT_TRUE(control<QLabel>("Label_MonitorHolding")->isVisible());
    for (int i = 0; i < 5; ++i) {
        M->showBatch(Batch(Lines(400 + 100 * i, 100)));
        QApplication::processEvents();
    }
    EXPECT_EQ(bar->value(), held);
    EXPECT_EQ(v->cursorForPosition(QPoint(2, 2)).block().text(), top);

    // Back at the end (Ctrl+End) it follows again.
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(control<QLabel>("Label_MonitorHolding")->isVisible());
    M->showBatch(Batch(Lines(900, 100)));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(v->document()->lastBlock().previous().text().endsWith(QLatin1String("line 999")));

    // Off, it stays where it is even at the end.
    control<QCheckBox>("CheckBox_MonitorAutoscroll")->click();
    const int at = bar->value();
    M->showBatch(Batch(Lines(1000, 100)));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), at);
    EXPECT_LT(bar->value(), bar->maximum());
}

TEST_F(Monitor, TheViewKeepsItsBoundOfLinesAndCharacters)
{
    // Lines: the newest kMaxLines.
    MonitorView lines;
    QByteArray many;
    for (int i = 0; i < MonitorView::kMaxLines + 500; ++i)
        many += QByteArray::number(i) + '\n';
    lines.appendText(QString::fromLatin1(many));
    EXPECT_LE(lines.blockCount(), MonitorView::kMaxLines);
    EXPECT_TRUE(lines.document()->lastBlock().previous().text() == QString::number(MonitorView::kMaxLines + 499));
    // Characters: long lines go out before the line bound is reached.
    MonitorView chars;
    const QString line = QString(999, QLatin1Char('x')) + QLatin1Char('\n');
    for (int i = 0; i < 6000; ++i)
        chars.appendText(line);
    EXPECT_LE(chars.document()->characterCount(), MonitorView::kMaxChars);
    EXPECT_GT(chars.document()->characterCount(), MonitorView::kMaxChars / 2);
}

TEST_F(Monitor, AFloodWithoutLineBreaksIsShownInPiecesWhileTheWindowAnswers)
{
    openMonitor();
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    constexpr int kBatches = 256;
    constexpr int kBatchBytes = 4000;
    for (int i = 0; i < kBatches; ++i) {
        M->showBatch(Batch(QByteArray(kBatchBytes, static_cast<char>('a' + i % 26))));
        QTest::qWait(1);
    }
    QTest::qWait(30);
    EXPECT_GT(ticks, 0);
    const QTextDocument* doc = view()->document();
    qint64 shownBytes = 0;
    int longest = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
        shownBytes += b.text().size();
        longest = std::max(longest, static_cast<int>(b.text().size()));
    }
    EXPECT_EQ(shownBytes, qint64{kBatches} * kBatchBytes);
    EXPECT_EQ(longest, MonitorText::kMaxLineBytes);
    EXPECT_GE(doc->blockCount(), kBatches * kBatchBytes / MonitorText::kMaxLineBytes);
}

TEST_F(Monitor, CopyTakesTheSelectionOrEverythingAndSaveWritesWhatIsShown)
{
    openMonitor();
    M->showBatch(Batch("alpha\r\nbeta\r\ngamma\r\n"));
    control<QPushButton>("Button_MonitorCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("alpha\nbeta\ngamma\n"));
    QTextCursor c(view()->document()->findBlockByNumber(1));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    view()->setTextCursor(c);
    control<QPushButton>("Button_MonitorCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));

    Answers.SaveAnswer = Files.filePath(QStringLiteral("shown.txt"));
    control<QPushButton>("Button_MonitorSave")->click();
    QFile saved(Answers.SaveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("alpha\nbeta\ngamma\n"));
    // A folder that cannot take it is said.
    Answers.SaveAnswer = Files.filePath(QStringLiteral("no/such/folder/shown.txt"));
    control<QPushButton>("Button_MonitorSave")->click();
    ASSERT_EQ(Answers.Errors.size(), 1);
    EXPECT_TRUE(Answers.Errors[0].contains(QLatin1String("shown.txt")));

    control<QPushButton>("Button_MonitorClear")->click();
    EXPECT_EQ(shown(), QString());
}

TEST_F(Monitor, AProblemInTheStateLineReadsOnALightAndADarkDesktop)
{
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(36, 36, 36));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    const QPalette before = QApplication::palette();
    for (const QPalette& desktop : {QApplication::style()->standardPalette(), dark}) {
        QApplication::setPalette(desktop);
        openMonitor();
        typeBaud(QStringLiteral("0"));
        auto* state = control<QLabel>("Label_MonitorState");
        const QColor ink = state->palette().color(QPalette::WindowText);
        const QColor ground = state->palette().color(QPalette::Window);
        EXPECT_GE(Colours::ContrastRatio(ink, ground), Colours::kMinContrast) << ink.name().toStdString();
        // Red, as a fault is.
        EXPECT_GT(ink.red(), ink.green() + 40);
    }
    QApplication::setPalette(before);
}

// ---- against the virtual board's application ----

// The application's speed differs from the bootloader's: a monitor that did
// not switch would read garbage.
constexpr int kAppBaud = 57600;

BoardOptions AppBoard(AppOutputKind output)
{
    BoardOptions o;
    o.AppOutput = output;
    o.AppBaud = kAppBaud;
    o.AppIntervalMs = 20;
    o.AppText = "tick";
    return o;
}

class MonitorOnBoard : public Monitor {
protected:
    std::unique_ptr<VirtualBoard> Board;

    void startBoard(const BoardOptions& options)
    {
        Board = std::make_unique<VirtualBoard>(options);
        QString error;
        ASSERT_TRUE(Board->start(&error)) << error.toStdString();
        reopen(Board->devicePath());
        Answers.OpenAnswer = WriteFile(Files, QStringLiteral("app.hex"), MakeHex(QByteArray(600, 0x5A), 0));
        Control<QPushButton>(*W, "SpeedButton_A_LoadFlashMemory")->click();
        Control<QCheckBox>(*W, "CheckBox_A_FlashVerify")->setChecked(false);
    }
    // A job by its button, to its end; the board's reset comes when the job
    // asks for it (the application does not hear the protocol).
    void runJob(const char* button)
    {
        QTimer reset;
        reset.setInterval(20);
        QObject::connect(&reset, &QTimer::timeout, [&] {
            if (W->connectDialog()->isVisible() && Board->resetPulses() == Resets)
                Board->pulseReset();
        });
        reset.start();
        Resets = Board->resetPulses();
        Control<QPushButton>(*W, button)->click();
        ASSERT_TRUE(WaitFor([&] { return !W->jobRunning() && !W->session().Busy(); }, 120000));
        reset.stop();
        ASSERT_TRUE(W->mainLog()->plainLog().contains(QLatin1String("was successful"))) << W->mainLog()->plainLog().toStdString();
    }
    void connectMonitor()
    {
        openMonitor();
        typeBaud(QString::number(kAppBaud));
        control<QPushButton>("Button_MonitorConnect")->click();
        ASSERT_TRUE(WaitFor([&] { return M->stateText().startsWith(QLatin1String("connected to")); }, 20000))
            << M->stateText().toStdString();
    }
    int Resets = 0;
};

// The lines the board's pattern put between two cuts (the port's open, a
// note, the end of what is shown so far): every one but the first (the end
// of a line the board was sending at the cut) and the last (cut or open)
// reads as sent, none garbled, and there are at least `atLeast` of them.
void ExpectPatternLines(QStringList lines, int atLeast)
{
    static const QRegularExpression kLine(QStringLiteral("^line \\d{6} the quick brown fox jumps over the lazy dog$"));
    ASSERT_GE(lines.size(), atLeast + 2);
    lines = lines.mid(1, lines.size() - 2);
    for (const QString& line : lines)
        EXPECT_TRUE(kLine.match(line).hasMatch()) << line.toStdString();
    EXPECT_GE(lines.size(), atLeast);
}

TEST_F(MonitorOnBoard, ConnectShowsTheBoardsLinesAndALineSentComesBackAsTheBoardsEcho)
{
    startBoard(AppBoard(AppOutputKind::Pattern));
    runJob("SpeedButton_A_FlashProgram");
    connectMonitor();
    const QString device = QFileInfo(Board->devicePath()).fileName();
    EXPECT_TRUE(M->stateText().contains(device)) << M->stateText().toStdString();
    EXPECT_TRUE(M->stateText().endsWith(QStringLiteral("at %1").arg(kAppBaud))) << M->stateText().toStdString();
    EXPECT_TRUE(M->windowTitle().contains(device));
    EXPECT_EQ(control<QPushButton>("Button_MonitorConnect")->text().remove(QLatin1Char('&')), QStringLiteral("Disconnect"));
    // The first line may be the end of one the board was sending when the
    // port opened.
    ASSERT_TRUE(WaitFor([&] { return shown().count(QLatin1String(" the lazy dog\n")) >= 22; }));
    ExpectPatternLines(shown().split(QLatin1Char('\n')), 20);
    // Opened after the job, it missed the greeting: the application sent it
    // while no one held the port.
    EXPECT_FALSE(shown().contains(QLatin1String("Hello from")));

    auto* send = control<SendLine>("Edit_MonitorSend");
    send->setFocus();
    QTest::keyClicks(send, QStringLiteral("ping 42"));
    QTest::keyClick(send, Qt::Key_Return);
    // The window's echo is off: this is the board's.
    EXPECT_TRUE(WaitFor([&] { return shown().contains(QLatin1String("ping 42")); }, 20000));
    EXPECT_EQ(send->text(), QString());
    EXPECT_EQ(send->history(), QStringList({"ping 42"}));

    control<QPushButton>("Button_MonitorConnect")->click();
    EXPECT_EQ(M->monitor(), nullptr);
    EXPECT_EQ(M->stateText(), QStringLiteral("not connected"));
    // The port is free again: a job takes it.
    runJob("SpeedButton_A_FlashProgram");
}

TEST_F(MonitorOnBoard, ProgramFlashWithMonitorAfterProgrammingOpensTheMonitorOnTheJobsLineWithTheGreeting)
{
    startBoard(AppBoard(AppOutputKind::Text));
    openMonitor();
    typeBaud(QString::number(kAppBaud));
    control<QCheckBox>("CheckBox_MonitorAfterProgramming")->setChecked(true);
    M->close();
    ASSERT_FALSE(M->isVisible());
    ASSERT_EQ(M->monitor(), nullptr);

    runJob("SpeedButton_A_FlashProgram");
    ASSERT_TRUE(WaitFor([&] { return M->isVisible(); }, 20000));
    ASSERT_TRUE(WaitFor([&] { return shown().count(QLatin1String("tick\n")) >= 3; }));
    EXPECT_TRUE(M->stateText().startsWith(QLatin1String("connected to"))) << M->stateText().toStdString();
    // The note, then the greeting the application sent ~2 ms after the
    // start's acknowledgement, at the application's speed, then its lines.
    static const QRegularExpression kNote(
        QStringLiteral("^— programmed with image app\\.hex at \\d\\d:\\d\\d:\\d\\d, application started —$"));
    const QStringList lines = shown().split(QLatin1Char('\n'));
    const auto note = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return kNote.match(l).hasMatch(); });
    ASSERT_NE(note, lines.end()) << shown().toStdString();
    ASSERT_NE(note + 1, lines.end());
    EXPECT_EQ(*(note + 1), QStringLiteral("Hello from %1 application").arg(Board->modul().ModulName));
    EXPECT_EQ(*(note + 2), QStringLiteral("tick"));
    // The line was never closed (a monitor that closed the job's line and
    // opened the port again at once could still catch the greeting, but not
    // hide the close), and nothing the application sent was lost.
    EXPECT_EQ(Board->appPortClosings(), 0);
    EXPECT_EQ(Board->appBytesDropped(), 0);
    // The job's transcript is as without the monitor.
    EXPECT_FALSE(W->mainLog()->plainLog().contains(QLatin1String("monitor"), Qt::CaseInsensitive));
}

TEST_F(MonitorOnBoard, AJobThatDidNotStartTheApplicationLeavesTheMonitorClosed)
{
    BoardOptions o = AppBoard(AppOutputKind::Text);
    o.Faults.push_back(FrameFault{'E', 1, false}); // the start is refused
    startBoard(o);
    control<QCheckBox>("CheckBox_MonitorAfterProgramming")->setChecked(true);
    Control<QPushButton>(*W, "SpeedButton_A_FlashProgram")->click();
    ASSERT_TRUE(WaitFor([&] { return !W->jobRunning() && !W->session().Busy(); }, 120000));
    ASSERT_FALSE(W->mainLog()->plainLog().contains(QLatin1String("was successful")));
    QTest::qWait(100);
    EXPECT_FALSE(M->isVisible());
    EXPECT_EQ(M->monitor(), nullptr);
    EXPECT_EQ(M->stateText(), QStringLiteral("not connected"));
    // The job closed its port as ever: the next one finds it free.
    EXPECT_EQ(W->session().Connect.KeepLineAtBaud, M->monitorSettings().Baud);
    control<QCheckBox>("CheckBox_MonitorAfterProgramming")->setChecked(false);
    runJob("SpeedButton_A_FlashProgram");
    EXPECT_EQ(W->session().Connect.KeepLineAtBaud, 0);
    EXPECT_FALSE(M->isVisible());
}

TEST_F(MonitorOnBoard, AJobOnTheMonitoredPortPausesTheMonitorWhichGoesOnAfterIt)
{
    startBoard(AppBoard(AppOutputKind::Pattern));
    runJob("SpeedButton_A_FlashProgram");
    connectMonitor();
    ASSERT_TRUE(WaitFor([&] { return shown().count(QLatin1String(" the lazy dog\n")) >= 5; }));

    QStringList statesDuring;
    bool connectEnabledDuring = true;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!W->jobRunning())
            return;
        if (statesDuring.isEmpty() || statesDuring.last() != M->stateText())
            statesDuring << M->stateText();
        connectEnabledDuring = connectEnabledDuring && control<QPushButton>("Button_MonitorConnect")->isEnabled();
    });
    watch.start();
    runJob("SpeedButton_A_FlashVerify");
    watch.stop();
    EXPECT_TRUE(statesDuring.contains(QStringLiteral("paused: a job uses the port"))) << statesDuring.join('|').toStdString();
    EXPECT_FALSE(connectEnabledDuring);
    // The job found the port free: it did not have to say who held it.
    EXPECT_TRUE(W->mainLog()->plainLog().contains(QLatin1String("Verifying Flash Memory was successful.")));

    static const QRegularExpression kNote(QStringLiteral("^— verified with image app\\.hex at \\d\\d:\\d\\d:\\d\\d —$"));
    ASSERT_TRUE(WaitFor([&] { return shown().split(QLatin1Char('\n')).indexOf(kNote) >= 0; }, 20000))
        << shown().right(2000).toStdString();
    EXPECT_TRUE(WaitFor([&] { return M->stateText().startsWith(QLatin1String("connected to")); }, 20000));
    QStringList lines;
    qsizetype note = -1;
    ASSERT_TRUE(WaitFor([&] {
        lines = shown().split(QLatin1Char('\n'));
        note = lines.indexOf(kNote);
        return lines.size() - note >= 8;
    }));
    // The lines before the job and after it, whole and at the right speed.
    ExpectPatternLines(lines.mid(0, note), 3);
    ExpectPatternLines(lines.mid(note + 1), 5);
}

TEST_F(MonitorOnBoard, AFloodWithoutLineBreaksComesInPiecesAndEveryByteIsShownAndLogged)
{
    BoardOptions o = AppBoard(AppOutputKind::Flood);
    o.AppBaud = 2000000;
    o.AppBytes = 1 << 20; // all of it fits the view's bound
    startBoard(o);
    openMonitor();
    typeBaud(QStringLiteral("2000000"));
    Answers.SaveAnswer = Files.filePath(QStringLiteral("flood.log"));
    control<QPushButton>("Button_MonitorLogFile")->click();
    control<QCheckBox>("CheckBox_MonitorAfterProgramming")->setChecked(true);
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    runJob("SpeedButton_A_FlashProgram");
    ASSERT_TRUE(WaitFor([&] { return Board->appFinished(); }, 120000));
    const QByteArray sent = Board->appSent();
    const QByteArray greeting = "Hello from " + Board->modul().ModulName.toLatin1() + " application\r\n";
    ASSERT_TRUE(sent.startsWith(greeting));
    const QByteArray expected = sent.mid(greeting.size());
    ASSERT_EQ(expected.size(), o.AppBytes);
    // The view shows the flood after the greeting in pieces of at most
    // kMaxLineBytes, which together are every byte.
    QStringList pieces;
    ASSERT_TRUE(WaitFor([&] {
        pieces = shown().split(QLatin1Char('\n'));
        const qsizetype at = pieces.indexOf(QString::fromLatin1(greeting.chopped(2)));
        pieces = at < 0 ? QStringList() : pieces.mid(at + 1);
        return pieces.join(QString()).size() >= expected.size();
    }, 60000)) << pieces.join(QString()).size() << " of " << expected.size();
    EXPECT_EQ(pieces.join(QString()).toLatin1(), expected);
    for (const QString& piece : pieces)
        EXPECT_LE(piece.size(), MonitorText::kMaxLineBytes);
    EXPECT_GE(pieces.size(), expected.size() / MonitorText::kMaxLineBytes);
    EXPECT_GT(ticks, 10);
    // The log file has each byte as it came.
    control<QPushButton>("Button_MonitorConnect")->click();
    QFile log(Answers.SaveAnswer);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), sent);
}

}  // namespace
