/*
 * Runs the serial monitor's window around at most one SerialMonitor at a time. What the board
 * sends comes as batches, which showBatch() turns into text with m_text and appends to the view.
 * The controls write into m_settings, and applySettings() passes that on to the text and the
 * monitor. A job is framed by beforeJob() and afterJob(), which must come in pairs: the first
 * frees the port or readies a monitor for the job's line, the second puts things back by the flags
 * the first one set. In between, Connect, speed changes and closing are held off.
 */
#include "MonitorWindow.h"

#include "Colours.h"
#include "Dialogs.h"
#include "Keys.h"
#include "MonitorView.h"
#include "ScreenPlacement.h"
#include "SendLine.h"
#include "Widgets.h"
#include "WriteWhole.h"

#include "bootloader/SerialLinkPlatform.h"
#include "jobs/MessageLog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Small enough to leave room for the main window's job buttons, large
// enough for the option rows and a few lines of output.
constexpr QSize kSmallest(560, 320);
constexpr QSize kFirstSize(720, 480);
// The highest speed a user may type; the port may refuse less.
constexpr int kHighestBaud = 100000000;

struct EndingChoice {
    LineEnding Ending;
    const char* Text;
};
constexpr EndingChoice kEndings[] = {
    {LineEnding::None, "None"}, {LineEnding::Lf, "LF"}, {LineEnding::Cr, "CR"}, {LineEnding::CrLf, "CR LF"}};

// Hands back the same pointer in its own type, so that a widget can be named in the expression
// that makes it.
template <typename T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

}  // namespace

// Equal names match without a look at the device. Otherwise both must lead to one device; an empty
// identity counts as no match, so two names that lead to nothing are not taken for the same port.
bool SamePort(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString device = SerialPlatform::DeviceIdentity(a);
    return !device.isEmpty() && device == SerialPlatform::DeviceIdentity(b);
}

MonitorWindow::MonitorWindow(SettingsFile& settings, Dialogs& dialogs, QWidget* mainWindow,
                             std::function<QString()> chosenPort)
    : QWidget(nullptr, Qt::Window), m_ini(settings), m_dialogs(dialogs), m_main(mainWindow),
      m_chosenPort(std::move(chosenPort))
{
    setObjectName(QStringLiteral("FormSerialMonitor"));
    setWindowTitle(QStringLiteral("Serial Monitor"));
    // Comes before the calls below, as showState() and updateControls() write to the widgets made
    // here.
    buildUi();
    m_text.emplace(m_settings);
    showState(QStringLiteral("not connected"), false);
    updateControls();
    KeepFrameOnScreenWhenShown(this);
}

MonitorWindow::~MonitorWindow()
{
    // Done in the destructor's body, while the members and child widgets that the monitor's
    // signals reach still exist.
    dropMonitor();
}

// The widgets are made without a parent: once their rows are added to the window's layout they
// belong to the window, which deletes them.
void MonitorWindow::buildUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    m_connect = Named(new QPushButton(QStringLiteral("Connect")), "Button_MonitorConnect");
    m_connect->setToolTip(QStringLiteral("Opens the port chosen in the main window, or lets it go"));
    m_state = Named(new QLabel, "Label_MonitorState");
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_state->setMinimumWidth(0);
    // Ignored keeps a long state text from widening the window; what is cut off can be read in the
    // tool tip that showState() sets.
    m_state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_connect);
    top->addWidget(m_state, 1);
    layout->addLayout(top);

    auto* options = new QHBoxLayout;
    auto* baudCaption = new QLabel(QStringLiteral("&Baud:"));
    m_baud = Named(new QComboBox, "ComboBox_MonitorBaud");
    m_baud->setEditable(true);
    // A typed speed is used but does not join the list.
    m_baud->setInsertPolicy(QComboBox::NoInsert);
    for (const int rate : CommonBaudRates())
        m_baud->addItem(QString::number(rate));
    // Digits only; a number no port takes (0, too high) is refused with a word.
    m_baud->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_baud));
    m_baud->setToolTip(QStringLiteral("The line's speed in bit/s: one of the list, or any other typed"));
    baudCaption->setBuddy(m_baud);
    auto* endingCaption = new QLabel(QStringLiteral("&Line end:"));
    m_ending = Named(new QComboBox, "ComboBox_MonitorLineEnding");
    // The enum value travels as the item's data, and applySettings() reads it from there: the
    // table's order decides only the order shown.
    for (const EndingChoice& e : kEndings)
        m_ending->addItem(QLatin1String(e.Text), static_cast<int>(e.Ending));
    m_ending->setToolTip(QStringLiteral("What is added to each line sent"));
    endingCaption->setBuddy(m_ending);
    m_echo = Named(new QCheckBox(QStringLiteral("&Echo")), "CheckBox_MonitorEcho");
    m_echo->setToolTip(QStringLiteral("Shows what is sent, marked with an arrow"));
    m_hex = Named(new QCheckBox(QStringLiteral("He&x")), "CheckBox_MonitorHex");
    m_hex->setToolTip(QStringLiteral("Shows the bytes as hexadecimal numbers, sixteen to a line"));
    m_timestamps = Named(new QCheckBox(QStringLiteral("&Timestamps")), "CheckBox_MonitorTimestamps");
    m_timestamps->setToolTip(QStringLiteral("Each line begins with the time its first byte came"));
    m_autoscroll = Named(new QCheckBox(QStringLiteral("A&utoscroll")), "CheckBox_MonitorAutoscroll");
    m_autoscroll->setToolTip(QStringLiteral("Follows the end; scrolling up holds the view, scrolling back to the end "
                                            "follows again"));
    m_holding = Named(new QLabel(QStringLiteral("(held)")), "Label_MonitorHolding");
    m_holding->setToolTip(QStringLiteral("Scrolled up: the view follows again at the end"));
    m_holding->hide();
    options->addWidget(baudCaption);
    options->addWidget(m_baud);
    options->addSpacing(8);
    options->addWidget(endingCaption);
    options->addWidget(m_ending);
    options->addSpacing(8);
    options->addWidget(m_echo);
    options->addWidget(m_hex);
    options->addWidget(m_timestamps);
    options->addWidget(m_autoscroll);
    options->addWidget(m_holding);
    options->addStretch(1);
    layout->addLayout(options);

    m_view = Named(new MonitorView, "MonitorView_Output");
    layout->addWidget(m_view, 1);

    auto* sendRow = new QHBoxLayout;
    m_sendLine = Named(new SendLine, "Edit_MonitorSend");
    m_sendLine->setPlaceholderText(QStringLiteral("Text to send; Enter sends it, Up and Down go through the history"));
    m_send = Named(new QPushButton(QStringLiteral("&Send")), "Button_MonitorSend");
    sendRow->addWidget(m_sendLine, 1);
    sendRow->addWidget(m_send);
    layout->addLayout(sendRow);

    auto* bottom = new QHBoxLayout;
    m_clear = Named(new QPushButton(QStringLiteral("Clea&r")), "Button_MonitorClear");
    m_copy = Named(new QPushButton(QStringLiteral("Cop&y")), "Button_MonitorCopy");
    m_copy->setToolTip(QStringLiteral("Copies the selection, or everything shown when nothing is selected"));
    m_save = Named(new QPushButton(QStringLiteral("Sa&ve...")), "Button_MonitorSave");
    m_save->setToolTip(QStringLiteral("Saves what is shown into a text file"));
    auto* logCaption = new QLabel(QStringLiteral("Log file:"));
    m_logFile = Named(new PathLabel, "Label_MonitorLogFile");
    m_logFile->setMinimumWidth(60);
    m_chooseLog = Named(new QPushButton(QStringLiteral("Lo&g File...")), "Button_MonitorLogFile");
    m_chooseLog->setToolTip(QStringLiteral("Every byte the board sends, exactly as it came, into a file"));
    m_noLog = Named(new QPushButton(QStringLiteral("&No Log")), "Button_MonitorNoLog");
    bottom->addWidget(m_clear);
    bottom->addWidget(m_copy);
    bottom->addWidget(m_save);
    bottom->addSpacing(12);
    bottom->addWidget(logCaption);
    bottom->addWidget(m_logFile, 1);
    bottom->addWidget(m_chooseLog);
    bottom->addWidget(m_noLog);
    layout->addLayout(bottom);

    m_afterProgramming =
        Named(new QCheckBox(QStringLiteral("&Monitor after programming")), "CheckBox_MonitorAfterProgramming");
    m_afterProgramming->setToolTip(QStringLiteral("A job that starts the application hands its open line to the "
                                                  "monitor: the application's first lines are not lost"));
    layout->addWidget(m_afterProgramming);
    m_afterProgrammingAction = new QAction(QStringLiteral("Monitor after Programming"), this);
    m_afterProgrammingAction->setObjectName(QStringLiteral("Action_MonitorAfterProgramming"));
    m_afterProgrammingAction->setCheckable(true);
    // The box and the menu's action mirror each other. This does not go round in circles, because
    // toggled comes only when the state really changes.
    connect(m_afterProgramming, &QCheckBox::toggled, m_afterProgrammingAction, &QAction::setChecked);
    connect(m_afterProgrammingAction, &QAction::toggled, m_afterProgramming, &QCheckBox::setChecked);

    // Connected only now, after the boxes were filled: the first item added to a combo box changes
    // its index, which would already call applySettings() on widgets not made yet.
    connect(m_connect, &QPushButton::clicked, this, &MonitorWindow::connectClicked);
    // A speed picked from the list comes by the first signal, a typed one by the second. When both
    // come for one entry, commitBaud() finds the speed unchanged the second time and returns.
    connect(m_baud, &QComboBox::textActivated, this, [this] { commitBaud(); });
    connect(m_baud->lineEdit(), &QLineEdit::editingFinished, this, [this] { commitBaud(); });
    connect(m_ending, &QComboBox::currentIndexChanged, this, [this] { applySettings(); });
    for (QCheckBox* box : {m_echo, m_hex, m_timestamps})
        connect(box, &QCheckBox::toggled, this, [this] { applySettings(); });
    connect(m_autoscroll, &QCheckBox::toggled, m_view, &MonitorView::setAutoscroll);
    connect(m_view, &MonitorView::holdingChanged, m_holding, &QLabel::setVisible);
    connect(m_sendLine, &SendLine::submitted, this, &MonitorWindow::send);
    connect(m_send, &QPushButton::clicked, m_sendLine, &SendLine::submit);
    // The text's state is made anew with the emptied view, so that it does not carry on a line
    // that is no longer there.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_view->clearText();
        m_text.emplace(m_settings);
    });
    connect(m_copy, &QPushButton::clicked, this, &MonitorWindow::copy);
    connect(m_save, &QPushButton::clicked, this, &MonitorWindow::saveText);
    connect(m_chooseLog, &QPushButton::clicked, this, &MonitorWindow::chooseLogFile);
    connect(m_noLog, &QPushButton::clicked, this, [this] { setLogFile(QString()); });
    // The same key that opened the monitor goes back to the main window.
    auto* back = new QShortcut(QKeySequence(Keys::SerialMonitor), this);
    connect(back, &QShortcut::activated, this, [this] {
        if (m_main) {
            m_main->raise();
            m_main->activateWindow();
        }
    });
}

bool MonitorWindow::monitorAfterProgramming() const
{
    return m_afterProgramming->isChecked();
}

bool MonitorWindow::running() const
{
    // Having a monitor is not enough: one that ended by itself is kept, and one made for a job's
    // line waits unstarted. Both have m_active false.
    return m_monitor && m_active;
}

QString MonitorWindow::stateText() const
{
    return m_stateText;
}

// Reads only the controls listed here; the speed and the log file are put into m_settings by
// commitBaud() and setLogFile(), which then call this to pass them on.
void MonitorWindow::applySettings()
{
    m_settings.Ending = static_cast<LineEnding>(m_ending->currentData().toInt());
    m_settings.Echo = m_echo->isChecked();
    m_settings.Hex = m_hex->isChecked();
    m_settings.Timestamps = m_timestamps->isChecked();
    if (m_text)
        m_text->setSettings(m_settings);
    // While a job runs the monitor is the job's business: it hears of the
    // change once the job has ended.
    if (m_jobRunning) {
        // One flag does for several changes, since afterJob() hands over the whole of m_settings
        // as it is then.
        m_settingsDue = true;
        return;
    }
    if (m_monitor)
        m_monitor->setSettings(m_settings);
}

// Takes the typed speed, or puts the last good one back into the box. The validator lets an empty
// text, "0" and "9999999999" through: the first is no number, the second is not above zero, the
// third does not fit an int, so all three are refused here.
void MonitorWindow::commitBaud()
{
    bool ok = false;
    const int rate = m_baud->currentText().trimmed().toInt(&ok);
    if (!ok || rate <= 0 || rate > kHighestBaud) {
        showState(QStringLiteral("\"%1\" is no speed; the monitor stays at %2 bit/s")
                      .arg(m_baud->currentText(), QString::number(m_settings.Baud)),
                  true);
        m_baud->setCurrentText(QString::number(m_settings.Baud));
        return;
    }
    if (rate == m_settings.Baud)
        return;
    m_settings.Baud = rate;
    // Writes the number back in its plain form: "0115200" becomes "115200".
    m_baud->setCurrentText(QString::number(rate));
    applySettings();
}

// One button for both ways: it ends a running monitor, or starts one on the port chosen at this
// moment. After a monitor ended by itself running() is false, so the next press starts a new one.
void MonitorWindow::connectClicked()
{
    if (m_jobRunning)
        return;
    if (running()) {
        dropMonitor();
        // Set by hand: dropMonitor() has moved the generation on, so a status the old monitor
        // still sends is passed over.
        showState(QStringLiteral("not connected"), false);
        updateControls();
        return;
    }
    const QString port = m_chosenPort ? m_chosenPort() : QString();
    if (port.isEmpty()) {
        showState(QStringLiteral("no port chosen: choose one in the main window's COM PORT box"), true);
        return;
    }
    makeMonitor(port);
    // Started only after makeMonitor() has wired the signals, so that the first status is not
    // missed.
    m_monitor->start();
    m_active = true;
    showState(QStringLiteral("opening %1").arg(port), false);
    updateControls();
    m_sendLine->setFocus(Qt::OtherFocusReason);
}

// Replaces the monitor there may be. Each handler for state keeps the number its monitor was made
// with: the first gets 1, dropping it counts to 2, and the next gets 3, so a late signal marked 1
// no longer matches.
void MonitorWindow::makeMonitor(const QString& port)
{
    dropMonitor();
    m_monitor = std::make_unique<SerialMonitor>(port, m_settings);
    const int generation = ++m_generation;
    // What came before the monitor is ended; its first line begins afresh.
    m_view->endLine();
    m_text.emplace(m_settings);
    // Whatever a dropped monitor still sent on its way is shown: those bytes
    // came. Its state is no longer the window's.
    connect(m_monitor.get(), &SerialMonitor::batch, this, &MonitorWindow::showBatch);
    connect(m_monitor.get(), &SerialMonitor::statusChanged, this, [this, generation](const MonitorStatus& status) {
        if (generation == m_generation)
            showStatus(status);
    });
    connect(m_monitor.get(), &SerialMonitor::ended, this, [this, generation](const QString& why) {
        if (generation != m_generation)
            return;
        // The monitor object stays, and with it the port's name in the title; only the flag says
        // that it no longer runs.
        m_active = false;
        showState(why, true);
        updateControls();
    });
}

void MonitorWindow::dropMonitor()
{
    if (!m_monitor)
        return;
    // Counted up before stop(), so that state signals which come while the monitor ends already
    // belong to the past.
    ++m_generation;
    m_active = false;
    m_monitor->stop();
    m_monitor.reset();
}

// Shows a batch's chunks and notes in the order they came. Each note says by Before which chunk it
// precedes. The bold goes with a whole insert, so a batch with a problem has to be cut into
// several; one without goes in as a single text.
void MonitorWindow::showBatch(const MonitorBatch& batch)
{
    if (!m_text)
        return;
    const bool problem =
        std::any_of(batch.Notes.begin(), batch.Notes.end(), [](const auto& placed) { return placed.Note.Problem; });
    if (!problem) {
        m_view->appendText(m_text->add(batch));
        return;
    }
    // A fault the user must see stands out in bold; the rest goes in as one
    // text around it.
    QString text;
    size_t next = 0;
    // Puts out the notes due before this chunk. `next` only moves forward, so the notes must be
    // ordered by Before. With three chunks and notes at 0, 2 and 3, the first comes ahead of chunk
    // 0, the second between chunks 1 and 2, and the third is left for the call after the loop.
    const auto notesBefore = [&](size_t chunk) {
        for (; next < batch.Notes.size() && batch.Notes[next].Before <= chunk; ++next) {
            const MonitorNote& note = batch.Notes[next].Note;
            if (!note.Problem) {
                text += m_text->note(note);
                continue;
            }
            // What was gathered so far goes in first, to keep the order, and exchange() leaves
            // `text` empty for what follows. When nothing was gathered, appendText() returns at
            // once.
            m_view->appendText(std::exchange(text, QString()));
            m_view->appendText(m_text->note(note), true);
        }
    };
    for (size_t i = 0; i < batch.Chunks.size(); ++i) {
        notesBefore(i);
        text += m_text->add(batch.Chunks[i]);
    }
    // The highest index takes in the notes that stand after the last chunk, and all notes of a
    // batch without chunks.
    notesBefore(SIZE_MAX);
    m_view->appendText(text);
}

void MonitorWindow::send(const QString& text)
{
    // Asks for the state and not for running(), which is true already while the port is being
    // opened.
    if (!m_monitor || m_monitor->status().State != MonitorState::Connected) {
        showState(QStringLiteral("not sent: the monitor is not connected"), true);
        // The text stays on the line for when it is.
        m_sendLine->setText(text);
        return;
    }
    // Only the text goes along; the line end chosen is among the settings the monitor was given.
    m_monitor->send(text.toUtf8());
}

void MonitorWindow::copy()
{
    // Taken by way of the fragment, because the cursor's selectedText() would give Unicode
    // paragraph separators in place of line feeds.
    const QString selected = m_view->textCursor().selection().toPlainText();
    QApplication::clipboard()->setText(selected.isEmpty() ? m_view->toPlainText() : selected);
}

// Saves what the view still holds: the oldest lines, once trimmed there, are not in it. The log
// file is the way to keep everything from its start on.
void MonitorWindow::saveText()
{
    const QString target = m_dialogs.getSaveFileName(this, QStringLiteral("Save Monitor Output as ..."),
                                                     QDir::homePath(),
                                                     QStringLiteral("Text File (*.txt)|*.txt|All Files (*.*)|*.*"),
                                                     QStringLiteral(".txt"));
    if (target.isEmpty())
        return;
    // WriteWhole() answers with the problem in words; an empty answer means that the file was
    // written.
    const QString problem = WriteWhole(target, m_view->toPlainText().toUtf8());
    if (!problem.isEmpty())
        m_dialogs.error(this, QStringLiteral("Cannot write %1: %2").arg(target, problem));
}

void MonitorWindow::chooseLogFile()
{
    const QString folder =
        m_settings.LogFile.isEmpty() ? QDir::homePath() : QFileInfo(m_settings.LogFile).absolutePath();
    const QString target = m_dialogs.getSaveFileName(this, QStringLiteral("Log the Board's Output into ..."), folder,
                                                     QStringLiteral("Log File (*.log)|*.log|All Files (*.*)|*.*"),
                                                     QStringLiteral(".log"));
    // A cancelled dialog gives an empty path, which setLogFile() would take as "no log": the check
    // keeps the present log going.
    if (!target.isEmpty())
        setLogFile(target);
}

// An empty path turns the log off. The settings keep the path as given, and only the label shows
// it with the platform's separators.
void MonitorWindow::setLogFile(const QString& path)
{
    m_settings.LogFile = path;
    m_logFile->setPath(path.isEmpty() ? QStringLiteral("none") : QDir::toNativeSeparators(path));
    m_noLog->setEnabled(!path.isEmpty());
    applySettings();
}

void MonitorWindow::showStatus(const MonitorStatus& status)
{
    // A monitor that has not begun (made for a job's line, or just started)
    // has nothing to say yet.
    if (status.State == MonitorState::Stopped)
        return;
    // Shown as no problem: the end of a monitor, which is shown as one, comes by its own signal.
    showState(status.Text, false);
    updateControls();
}

// Keeps the text and the problem flag as well as showing them, so that changeEvent() can draw the
// same state again in new colours.
void MonitorWindow::showState(const QString& text, bool problem)
{
    m_stateText = text;
    m_stateProblem = problem;
    m_state->setText(text);
    m_state->setToolTip(text);
    QPalette p = m_state->palette();
    // Taken from the window's palette, as the label's own may still hold the red of an earlier
    // problem.
    const QColor ink = palette().color(QPalette::WindowText);
    p.setColor(QPalette::WindowText,
               problem ? Colours::Readable(QColor::fromRgb(LogColor::Red), palette().color(QPalette::Window)) : ink);
    m_state->setPalette(p);
}

void MonitorWindow::updateControls()
{
    // A monitor waiting for the job's line counts as on, so the button reads Disconnect although
    // running() is still false.
    const bool on = running() || m_readiedForJob;
    m_connect->setText(on ? QStringLiteral("Dis&connect") : QStringLiteral("&Connect"));
    m_connect->setEnabled(!m_jobRunning);
    // The speed stays fixed during a job, because beforeJob() may have given it out as the speed
    // the job leaves the line at.
    m_baud->setEnabled(!m_jobRunning);
    const bool connected = m_monitor && m_monitor->status().State == MonitorState::Connected;
    m_send->setEnabled(connected);
    setWindowTitle(m_monitor ? QStringLiteral("Serial Monitor \u2014 %1").arg(m_monitor->portName())
                             : QStringLiteral("Serial Monitor"));
}

// Three cases. A monitor running on the job's port lets it go; one running on another port is left
// alone, and the result is 0; with none running, a new one is made, but only when the box for
// monitoring after programming is ticked. In the first and last case a ticked box also arms the
// hand-over and returns the monitor's speed, 115200 for instance.
int MonitorWindow::beforeJob(const QString& port, const QString& done)
{
    m_jobRunning = true;
    m_jobDone = done;
    const bool wasRunning = running();
    const bool here = wasRunning && SamePort(m_monitor->portName(), port);
    if (here) {
        // Set whether or not release() succeeds, so that afterJob() lets the monitor go on in
        // either case.
        m_releasedForJob = true;
        if (!m_monitor->release())
            showState(QStringLiteral("the monitor did not let go of %1 in time").arg(m_monitor->portName()), true);
    }
    int keepAt = 0;
    // A monitor on another port goes on there; the job closes its line as usual.
    if (monitorAfterProgramming() && (here || !wasRunning)) {
        if (!here) {
            // Not started: it gets its line from the job. A monitor that had ended is replaced
            // here, but never a running one, as the condition above rules that out.
            makeMonitor(port);
            m_readiedForJob = true;
            showState(QStringLiteral("waiting for the job on %1 to start the application").arg(port), false);
        }
        m_handOver.arm(m_monitor.get(), done);
        keepAt = m_monitor->settings().Baud;
    }
    updateControls();
    return keepAt;
}

// Settles what beforeJob() began, in one of three ways: the monitor reads on from the job's line,
// it opens the port again with a note on the job, or a monitor made for nothing is dropped.
void MonitorWindow::afterJob(const JobOutcome& outcome)
{
    // First of all: it waits for a transfer under way, and after it the monitor may be dropped
    // further down without the hand-over still pointing at it.
    m_handOver.disarm();
    m_jobRunning = false;
    // Both flags are read and cleared together, so that nothing of this job is left for the next,
    // whichever branch is taken.
    const bool readied = std::exchange(m_readiedForJob, false);
    const bool released = std::exchange(m_releasedForJob, false);
    if (outcome.LineKept && (readied || released)) {
        // The monitor has the job's line, or will have it as soon as its
        // thread comes to it; its state follows.
        m_active = true;
        if (readied)
            showState(QStringLiteral("taking over the line on %1").arg(m_monitor->portName()), false);
        // A window the user closed during the job is not brought back; it is closed for good at
        // the end.
        if (!m_closeAsked && !isVisible())
            open();
    } else if (released) {
        // The job left no line open, so the monitor needs the port again; the note puts the job
        // and its result among the board's output.
        m_monitor->resume(JobNoteText(m_jobDone, outcome, QDateTime::currentMSecsSinceEpoch()));
    } else if (readied) {
        dropMonitor();
        showState(QStringLiteral("not connected"), false);
    }
    // The flag is cleared even when there is no monitor any more: the next one is made from
    // m_settings and has the change from the start.
    if (std::exchange(m_settingsDue, false) && m_monitor)
        m_monitor->setSettings(m_settings);
    updateControls();
    // Comes last, with m_jobRunning false by now; before that closeEvent() would only put the
    // closing off again.
    if (std::exchange(m_closeAsked, false))
        close();
}

void MonitorWindow::open()
{
    if (!m_placed)
        place();
    show();
    raise();
    activateWindow();
    m_sendLine->setFocus(Qt::OtherFocusReason);
}

// Runs once, at the first open(); later the window stays where the user left it. Sizes given to
// resize() are without the frame, while move() and the area count with it, hence the margins added
// and taken off.
void MonitorWindow::place()
{
    m_placed = true;
    const QRect area = AvailableArea(m_main ? m_main : this);
    const QMargins margins = FrameMarginsOf(this);
    // On a small screen the least size gives way too: with an area 540 wide and margins of 5 on
    // each side, 530 is left and replaces 560.
    setMinimumSize(kSmallest.boundedTo(area.size().shrunkBy(margins)));
    // A stored size of 1600 x 900 on an area of 1366 x 728, with a title bar of 28 and no other
    // margins, becomes 1366 x 700; with its frame it then fills the area exactly.
    if (!m_stored.isEmpty()) {
        // A place kept on a larger screen, or at another scale, shrinks to the area.
        const QSize size = m_stored.size().boundedTo(area.size().shrunkBy(margins)).expandedTo(minimumSize());
        resize(size);
        move(FrameInside(QRect(m_stored.topLeft(), size.grownBy(margins)), area).topLeft());
        return;
    }
    resize(kFirstSize.boundedTo(area.size().shrunkBy(margins)));
    if (!m_main)
        return;
    // The controls lie inside the main window, so their places are turned into screen coordinates;
    // those that are null or hidden need no room.
    QList<QRect> keep;
    for (const QWidget* w : m_keepVisible)
        if (w && w->isVisible())
            keep << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    const QRect frame = PlaceBeside(m_main->frameGeometry(), size().grownBy(margins), minimumSize().grownBy(margins),
                                    area, keep);
    resize(frame.size().shrunkBy(margins));
    move(frame.topLeft());
}

void MonitorWindow::closeEvent(QCloseEvent* event)
{
    // A job may hand its line to the monitor: it ends once the job has.
    if (m_jobRunning) {
        // Only hides the window and remembers the wish; afterJob() calls close() again, and that
        // time the part below runs.
        m_closeAsked = true;
        hide();
        event->ignore();
        return;
    }
    saveSettings();
    dropMonitor();
    showState(QStringLiteral("not connected"), false);
    updateControls();
    QWidget::closeEvent(event);
}

// Hides instead of closing, so closeEvent() does not run and the settings are not saved a second
// time. It does not look at m_jobRunning: the job must have ended before, as the hand-over may
// still point at the monitor.
void MonitorWindow::closeWithMainWindow()
{
    dropMonitor();
    hide();
}

void MonitorWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The state's colour is a shade of the palette's.
    if (event->type() == QEvent::PaletteChange)
        showState(m_stateText, m_stateProblem);
}
