// The window's side of a running job: starting it, its Stop button, what
// the user may still do meanwhile, a close request during it, and its end.
#include "MainWindow.h"

#include "DebugWindow.h"
#include "DesktopSignals.h"
#include "Dialogs.h"
#include "Keys.h"
#include "LogView.h"
#include "MonitorWindow.h"

#include "jobs/JobTable.h"
#include "jobs/ProgManager.h"
#include "projects/ProjectDevice.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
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
    // A port still being typed in the box is the one the job is for.
    if (m_s.Busy() || !takePendingPort() || !deviceConfirmed(job))
        return;
    m_jobName = name;
    m_closeSignal = 0;
    m_jobClock.start();
    m_progress.start(0);
    // The serial monitor lets go of the port, or waits for the job's line.
    m_s.Connect.KeepLineAtBaud = m_monitor->beforeJob(m_s.ComPortName, JobDoneText(job, m_s.FlashFile, m_s.EepromFile));
    if (!m_runner->start(job)) {
        m_monitor->afterJob(JobOutcome{});
        return;
    }
    SpeedButton_Stop->show();
    showProgress();
}

bool MainWindow::deviceConfirmed(const Job& job)
{
    // A read sends nothing to the board's memories: it needs no question.
    const auto* run = job.target<JobOutcome (*)(Session&, const JobContext&)>();
    const JobKind* kind = run ? FindJob(*run) : nullptr;
    if (!kind || kind->ReadsBack)
        return true;
    const QString device = frontProjectDevice();
    const QString target = m_s.CurrentModul.MicrocontrollerName;
    if (FitOf(device, target) != DeviceFit::Differs)
        return true;
    if (m_dialogs->question(this, QStringLiteral("Kavrito"),
                            QStringLiteral("The project is for %1, but the target is %2. Run the job anyway?")
                                .arg(device, target)))
        return true;
    m_s.Log.LogLine(fsNone, LogColor::Black,
                    QStringLiteral("Not started: the project is for %1, the target is %2.").arg(device, target));
    return false;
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
    m_progress.setRange(minimum, maximum);
    showProgress();
}

void MainWindow::setPosition(int position)
{
    m_progress.setPosition(position);
    showProgress();
}

void MainWindow::setStep(const QString& step)
{
    m_progress.setStep(step, m_jobClock.elapsed());
    showProgress();
}

void MainWindow::setPlan(const JobPlan& plan)
{
    m_progress.setPlan(plan);
    showProgress();
}

void MainWindow::buildDesktopSignals()
{
    // The desktop file the launcher entry names; main() sets its name.
    const QString desktopFile = QGuiApplication::desktopFileName();
    m_desktop = MakeDesktopSignals(desktopFile.isEmpty() ? QStringLiteral("io.github.kavrito.kavrito") : desktopFile);
    // The user came back to the window: it asks no more.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](const QWindow* focus) {
        if (focus && focus == windowHandle() && std::exchange(m_desktopUrgent, false))
            m_desktop->attention(false);
    });
}

void MainWindow::showProgress()
{
    if (!jobRunning()) {
        ProgressBar1->setValue(0);
        ProgressBar1->setFormat(QString());
        ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
        setWindowTitle(QStringLiteral("Kavrito"));
        if (std::exchange(m_desktopPercent, -1) >= 0)
            m_desktop->progress(0, false);
        return;
    }
    // The bar counts in thousandths of the job (of the step, unplanned).
    const qint64 nowMs = m_jobClock.elapsed();
    const double fraction = m_progress.fraction();
    ProgressBar1->setValue(static_cast<int>(fraction * ProgressBar1->maximum()));
    // The task bar hears of whole percents only, not of every page.
    if (const int percent = static_cast<int>(fraction * 100); percent != m_desktopPercent) {
        m_desktopPercent = percent;
        m_desktop->progress(fraction, true);
    }
    const QString& step = m_progress.step();
    QString text = step.isEmpty() ? QStringLiteral("Connecting") : step;
    if (!step.isEmpty())
        text += QStringLiteral(" %1%").arg(static_cast<int>(fraction * 100));
    text += QStringLiteral(" \u2014 %1 s").arg(nowMs / 1000);
    if (const qint64 leftMs = step.isEmpty() ? -1 : m_progress.leftMs(nowMs); leftMs >= 0)
        text += QStringLiteral(", %1 s left").arg((leftMs + 999) / 1000);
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
    showProgress();
    const QStringList lines = m_log->plainLog().split(QLatin1Char('\n'));
    const int resultLine = JobResultLine(lines);
    // A job that ends while the user looks elsewhere asks for attention.
    if (!isActiveWindow())
        tellJobEnded(outcome, resultLine >= 0 ? lines[resultLine] : QString());
    m_jobJustEnded = true;
    // The line that says how the job ended stays in view, above the
    // suggestions and whatever deferred work writes below.
    m_log->holdInView(resultLine);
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

void MainWindow::tellJobEnded(const JobOutcome& outcome, const QString& resultLine)
{
    QApplication::alert(this);
    m_desktopUrgent = true;
    m_desktop->attention(true);
    const QString how = outcome.succeeded()                         ? QStringLiteral("successful")
                        : outcome.Result == JobResult::Interrupted ? QStringLiteral("stopped")
                                                                   : QStringLiteral("failed");
    const QString job = m_jobName.isEmpty() ? QStringLiteral("Kavrito") : m_jobName;
    m_desktop->notify(QStringLiteral("%1: %2").arg(job, how), resultLine.trimmed());
}
