#include "monitor/SerialMonitor.h"

#include "bootloader/BootloaderLink.h"
#include "jobs/ThreadHandOff.h"
#include "monitor/MonitorWorker.h"

#include <QDateTime>

#include <utility>

QString JobRanNote(const QString& what, qint64 atMs, bool applicationStarted)
{
    return QStringLiteral("%1 at %2%3")
        .arg(what, QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("HH:mm:ss")),
             applicationStarted ? QStringLiteral(", application started") : QString());
}

SerialMonitor::SerialMonitor(QString portName, const MonitorSettings& settings, QObject* parent)
    : QObject(parent), Port(std::move(portName))
{
    // The worker's signals and its batches' bookkeeping run here.
    connect(this, &SerialMonitor::delivered, this, &SerialMonitor::runDelivered, Qt::QueuedConnection);
    W = std::make_unique<Worker>(*this, Port, settings);
}

void SerialMonitor::runDelivered(const std::function<void()>& call)
{
    HandOffAcquire(this);
    call();
}

SerialMonitor::~SerialMonitor()
{
    W->finish();
}

void SerialMonitor::start()
{
    W->post(Worker::Command{Worker::Kind::Start});
}

void SerialMonitor::stop()
{
    W->finish();
}

bool SerialMonitor::release(int timeoutMs)
{
    const uint64_t id = W->post(Worker::Command{Worker::Kind::Release});
    return id == 0 || W->waitFor(id, timeoutMs);
}

void SerialMonitor::resume(const QString& note)
{
    Worker::Command c{Worker::Kind::Resume};
    c.Note = note;
    W->post(std::move(c));
}

void SerialMonitor::takeOver(std::unique_ptr<BootloaderLink> link, const QString& note)
{
    if (link)
        W->handOver(std::move(link), note);
}

void SerialMonitor::takeLine(std::unique_ptr<BootloaderLink> link, const JobOutcome&)
{
    const QString what = W->jobDescription();
    takeOver(std::move(link), JobRanNote(what.isEmpty() ? QStringLiteral("a job ran") : what,
                                         QDateTime::currentMSecsSinceEpoch(), true));
}

void SerialMonitor::setJobDescription(const QString& what)
{
    W->setJobDescription(what);
}

void SerialMonitor::send(const QByteArray& text)
{
    sendRaw(text + LineEndingBytes(W->settings().Ending));
}

void SerialMonitor::sendRaw(const QByteArray& bytes)
{
    Worker::Command c{Worker::Kind::Send};
    c.Bytes = bytes;
    W->post(std::move(c));
}

void SerialMonitor::setSettings(const MonitorSettings& settings)
{
    Worker::Command c{Worker::Kind::Settings};
    c.Settings = settings;
    W->post(std::move(c));
}

MonitorSettings SerialMonitor::settings() const
{
    return W->settings();
}

MonitorStatus SerialMonitor::status() const
{
    return W->status();
}
