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
#include "WidgetLookup.h"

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
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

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

}  // namespace
