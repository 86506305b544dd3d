// The window's side of a running job: starting it, its Stop button, what
// the user may still do meanwhile, a close request during it, and its end.
#include "MainWindow.h"

#include "DebugWindow.h"
#include "Dialogs.h"
#include "Keys.h"
#include "LogView.h"
#include "MonitorWindow.h"

#include "jobs/ProgManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

#include <csignal>
#include <cstdio>
#include <utility>

namespace {

// The Stop button's key, which works while the busy scope keeps every other
// key from the window.
const QKeySequence kStopKey(Keys::StopJob);

bool IsReadingInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        // Moving, selecting and copying; nothing that edits.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll))
            return true;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Shift:
        case Qt::Key_Control:
            return !(key->modifiers() & Qt::ControlModifier && key->key() == Qt::Key_Home);
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

QString SignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

// `w` is `log` or one of its parts (viewport, scroll bars).
bool InsideLog(const QWidget* w, const QWidget* log)
{
    return log && w && (w == log || log->isAncestorOf(w));
}

}  // namespace

void MainWindow::runJob(const Job& job, const QString& name)
{
    if (m_s.Busy())
        return;
    m_jobName = name;
    m_closeSignal = 0;
    m_stepName.clear();
    // The serial monitor lets go of the port, or waits for the job's line.
    m_s.Connect.KeepLineAtBaud = m_monitor->beforeJob(m_s.ComPortName, JobDoneText(job, m_s.FlashFile, m_s.EepromFile));
    if (!m_runner->start(job)) {
        m_monitor->afterJob(JobOutcome{});
        return;
    }
    SpeedButton_Stop->show();
    m_jobClock.start();
    m_stepClock.start();
    showProgress();
}

void MainWindow::stopJob()
{
    if (!jobRunning())
        return;
    SpeedButton_Stop->setEnabled(false);
    m_runner->requestStop();
}

QPushButton* MainWindow::buildStopButton()
{
    SpeedButton_Stop = new QPushButton(QStringLiteral("Stop"));
    SpeedButton_Stop->setObjectName(QStringLiteral("SpeedButton_Stop"));
    SpeedButton_Stop->setToolTip(QStringLiteral("Stop the job after the current page (%1)")
                                     .arg(kStopKey.toString(QKeySequence::NativeText)));
    SpeedButton_Stop->hide();
    connect(SpeedButton_Stop, &QPushButton::clicked, this, &MainWindow::stopJob);
    // A shortcut object, not a key on a widget: the busy scope lets it
    // through. It belongs to the button, which is shown while a job runs.
    auto* key = new QShortcut(kStopKey, SpeedButton_Stop);
    connect(key, &QShortcut::activated, this, &MainWindow::stopJob);
    return SpeedButton_Stop;
}

bool MainWindow::passesWhileBusy(QObject* watched, QEvent* event) const
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !jobRunning())
        return false;
    if (w == SpeedButton_Stop && event->type() != QEvent::KeyPress)
        return SpeedButton_Stop->isEnabled();
    if (!IsReadingInput(event))
        return false;
    return InsideLog(w, m_log) || (m_debug && InsideLog(w, m_debug->Log()));
}

bool MainWindow::askStopAndClose()
{
    return m_dialogs->question(this, QStringLiteral("Kavrito"), QStringLiteral("A job is running. Stop it and close?"));
}

void MainWindow::setRange(int minimum, int maximum)
{
    ProgressBar1->setRange(minimum, maximum);
    showProgress();
}

void MainWindow::setPosition(int position)
{
    ProgressBar1->setValue(position);
    showProgress();
}

void MainWindow::setStep(const QString& step)
{
    m_stepName = step;
    m_stepClock.start();
    showProgress();
}

void MainWindow::showProgress()
{
    if (!jobRunning()) {
        ProgressBar1->setFormat(QString());
        ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
        setWindowTitle(QStringLiteral("Kavrito"));
        return;
    }
    const int span = ProgressBar1->maximum() - ProgressBar1->minimum();
    const int done = ProgressBar1->value() - ProgressBar1->minimum();
    const int percent = span > 0 ? static_cast<int>(static_cast<qint64>(done) * 100 / span) : 0;
    const qint64 stepMs = m_stepClock.isValid() ? m_stepClock.elapsed() : 0;
    const qint64 jobMs = m_jobClock.isValid() ? m_jobClock.elapsed() : 0;
    QString text = m_stepName.isEmpty() ? QStringLiteral("Connecting") : m_stepName;
    if (span > 0 && !m_stepName.isEmpty())
        text += QStringLiteral(" %1%").arg(percent);
    text += QStringLiteral(" \u2014 %1 s").arg(jobMs / 1000);
    // The step's pages go at the pace of the wire: what is left takes what
    // the pages so far took, in proportion.
    if (done > 0 && span > done)
        text += QStringLiteral(", %1 s left").arg((stepMs * (span - done) / done + 999) / 1000);
    // Only %p, %v and %m are placeholders of the format; "45% " is none.
    ProgressBar1->setFormat(text);
    ProgressBar1->setAccessibleName(text);
    setWindowTitle(QStringLiteral("Kavrito \u2014 %1").arg(text));
}

void MainWindow::jobFinished(const JobOutcome& outcome)
{
    m_monitor->afterJob(outcome);
    SpeedButton_Stop->hide();
    SpeedButton_Stop->setEnabled(true);
    m_stepName.clear();
    showProgress();
    // A job that ends while the user looks elsewhere asks for attention.
    if (!isActiveWindow())
        QApplication::alert(this);
    m_jobJustEnded = true;
    // The line that says how the job ended stays in view, above the
    // suggestions and whatever deferred work writes below.
    m_log->holdInView(JobResultLine(m_log->plainLog().split(QLatin1Char('\n'))));
    if (m_debug) {
        m_debug->Log()->flush();
        m_debug->closeIfAsked();
    }
    // A job a signal stopped says so where the one who sent it looks.
    if (m_closeSignal != 0 && outcome.Result == JobResult::Interrupted) {
        const QString where = outcome.Cause.isEmpty() ? QString() : QStringLiteral(" ") + outcome.Cause;
        const QString line = QStringLiteral("kavrito: %1: %2 stopped by %3%4; the board holds a partial image")
                                 .arg(m_jobName.isEmpty() ? QStringLiteral("job") : m_jobName,
                                      outcome.Step.isEmpty() ? QStringLiteral("the job") : outcome.Step,
                                      SignalName(m_closeSignal), where);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    m_closeSignal = 0;
    if (!outcome.Error.isEmpty())
        m_dialogs->error(this, outcome.Error);
    if (const auto after = std::exchange(m_afterJob, nullptr))
        after(outcome);
}
