#include "monitor/MonitorWorker.h"

#include "bootloader/BootloaderLink.h"
#include "bootloader/LinkFactory.h"
#include "bootloader/NetworkPortName.h"
#include "bootloader/SerialLinkPlatform.h"
#include "jobs/ThreadHandOff.h"
#include "memory/MicroModul.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// One read takes what the driver holds, up to this.
constexpr int kReadBytes = 64 * 1024;
// How long a read waits for the first byte: the longest a command waits
// while the line is silent.
constexpr int kReadWaitMs = 10;
constexpr auto kBatchEvery = std::chrono::milliseconds(50);
// How often a port that went away is looked for.
constexpr auto kPollEvery = std::chrono::milliseconds(200);
// Batches the front end has not taken yet; beyond these the worker collects
// into the one it holds.
constexpr int kMaxInFlight = 2;
// What the worker holds for a front end that does not take its batches
// (its thread is blocked): beyond this the oldest output is not shown (the
// log file has it), which a note says.
constexpr qint64 kMaxHeldBytes = 8 << 20;

// A send goes out in pieces of about 20 ms of the line's time, so that a long
// one neither runs into the write time-out at a slow speed nor keeps the
// reading waiting.
int SendPiece(int baud)
{
    return std::clamp(baud / 500, 1, 4096);
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A serial port whose device is not there (unplugged, not plugged in yet); a
// network port is never known to be absent.
bool PortAbsent(const QString& name)
{
    return !IsNetworkPortName(name) && !QFileInfo::exists(SerialPlatform::DevicePath(name));
}

}  // namespace

SerialMonitor::Worker::Worker(SerialMonitor& owner, QString port, const MonitorSettings& settings)
    : Owner(owner), Port(std::move(port)), InEffect(settings), Cur(settings)
{
    Status.Text = QStringLiteral("stopped");
    Thread = QThread::create([this] { run(); });
    Thread->setObjectName(QStringLiteral("monitor"));
    Thread->start();
}

SerialMonitor::Worker::~Worker()
{
    finish();
}

uint64_t SerialMonitor::Worker::post(Command command)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Ended)
        return 0;
    if (command.What == Kind::Stop)
        Ended = true;
    if (command.What == Kind::Settings)
        InEffect = command.Settings;
    Queue.push_back(std::move(command));
    Wake.notify_one();
    return ++Posted;
}

bool SerialMonitor::Worker::waitFor(uint64_t id, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(Lock);
    return Done.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return Carried >= id; });
}

void SerialMonitor::Worker::finish()
{
    if (!Thread)
        return;
    post(Command{Kind::Stop});
    Thread->wait();
    HandOffAcquire(Thread);
    delete Thread;
    Thread = nullptr;
}

bool SerialMonitor::Worker::handOver(std::unique_ptr<BootloaderLink> link, const QString& note)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (!Ended) {
            // The port object is a QObject: it follows its new owner before
            // the owner sees it.
            link->MoveToThread(Thread);
            Command c{Kind::TakeOver};
            c.Note = note;
            c.Link = std::move(link);
            Queue.push_back(std::move(c));
            ++Posted;
            Wake.notify_one();
            return true;
        }
    }
    link->ClosePort();
    return false;
}

MonitorSettings SerialMonitor::Worker::settings() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return InEffect;
}

MonitorStatus SerialMonitor::Worker::status() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Status;
}

QString SerialMonitor::Worker::jobDescription() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return JobWhat;
}

void SerialMonitor::Worker::setJobDescription(const QString& what)
{
    std::lock_guard<std::mutex> lock(Lock);
    JobWhat = what;
}

void SerialMonitor::Worker::run()
{
    Buffer.resize(kReadBytes);
    LastBatch = Clock::now() - kBatchEvery;
    if (!Cur.LogFile.isEmpty())
        openLogFile();
    for (bool stop = false; !stop;) {
        std::deque<Command> todo;
        {
            std::lock_guard<std::mutex> lock(Lock);
            todo.swap(Queue);
        }
        for (Command& c : todo) {
            if (c.What == Kind::Stop)
                stop = true;
            else if (!stop)
                carryOut(c);
            {
                std::lock_guard<std::mutex> lock(Lock);
                ++Carried;
            }
            Done.notify_all();
        }
        if (stop)
            break;
        const Clock::time_point now = Clock::now();
        switch (Current) {
        case Mode::Reading:
            readOnce(kReadWaitMs);
            break;
        case Mode::Waiting:
            if (now >= NextPoll)
                poll();
            if (Current == Mode::Waiting)
                waitForCommand(NextPoll);
            break;
        case Mode::Idle:
        case Mode::Paused:
            waitForCommand(now + std::chrono::hours(1));
            break;
        }
        flush(false);
    }
    closeLink();
    Link.reset();
    LogFile.reset();
    flush(true);
    {
        std::lock_guard<std::mutex> lock(Lock);
        Status = MonitorStatus{MonitorState::Stopped, QStringLiteral("stopped"), 0};
    }
    // For the wait in finish().
    HandOffRelease(QThread::currentThread());
}

void SerialMonitor::Worker::waitForCommand(Clock::time_point until)
{
    // A held batch is due at its time, or soon again while the front end
    // has not taken the ones before it.
    if (!Held.Chunks.empty() || !Held.Notes.empty())
        until = std::min(until, std::max(LastBatch + kBatchEvery, Clock::now() + std::chrono::milliseconds(5)));
    std::unique_lock<std::mutex> lock(Lock);
    Wake.wait_until(lock, until, [&] { return !Queue.empty(); });
}

void SerialMonitor::Worker::carryOut(Command& c)
{
    switch (c.What) {
    case Kind::Start:
        if (Current == Mode::Idle || Current == Mode::Paused)
            open(Current == Mode::Idle);
        break;
    case Kind::Release:
        closeLink();
        if (Current != Mode::Idle)
            setMode(Mode::Paused, QStringLiteral("paused: a job uses the port"));
        break;
    case Kind::Resume:
        if (!c.Note.isEmpty())
            addNote(c.Note);
        if (Current == Mode::Idle || Current == Mode::Paused)
            open(false);
        break;
    case Kind::TakeOver:
        closeLink();
        Link = std::move(c.Link);
        Link->SetLog(OwnLog);
        if (!c.Note.isEmpty())
            addNote(c.Note);
        Waited = false;
        if (!Link->Connected()) {
            open(false);
        } else {
            // The job switched the speed already; setting it again changes
            // nothing on the line and says whether the port took it.
            applySpeed(Cur.Baud, 0);
            EverConnected = true;
            setMode(Mode::Reading);
        }
        break;
    case Kind::Send:
        sendBytes(c.Bytes);
        break;
    case Kind::Settings:
        applySettings(c.Settings);
        break;
    case Kind::Stop:
        break;
    }
}

void SerialMonitor::Worker::open(bool first)
{
    if (!Link)
        Link = MakeLink(Port, OwnLog, Cur.AutomaticPort);
    if (Link->Connected() || Link->OpenPort()) {
        opened();
        return;
    }
    const QString name = Link->PortName();
    const QString problem = Link->OpenProblem();
    const bool absent = PortAbsent(name);
    if (Cur.WaitForPort && (absent || !first)) {
        addNote(absent || problem.isEmpty() ? QStringLiteral("%1 is not there; waiting for it").arg(name)
                                            : QStringLiteral("%1; waiting for the port").arg(problem),
                !absent);
        // An automatic port follows the USB serial port that appears.
        Link->PortWentAway();
        startWaiting(name);
        return;
    }
    endBySelf(!problem.isEmpty() ? problem
              : absent           ? QStringLiteral("cannot open %1: no such port").arg(name)
                                 : QStringLiteral("cannot open %1").arg(name));
}

void SerialMonitor::Worker::closeLink()
{
    if (Link && Link->Connected())
        Link->ClosePort();
}

void SerialMonitor::Worker::readOnce(int waitMs)
{
    // The first byte ends the wait; then whatever else the driver holds,
    // without waiting. The chunk's time is that of its arrival.
    auto* buffer = reinterpret_cast<uint8_t*>(Buffer.data());
    bool failed = false;
    int n = Link->ReceiveUpTo(buffer, 1, waitMs, failed);
    if (n > 0 && !failed)
        n += Link->ReceiveUpTo(buffer + 1, kReadBytes - 1, 0, failed);
    if (n > 0) {
        const qint64 at = NowMs();
        writeLog(Buffer.data(), n);
        addChunk(QByteArray(Buffer.data(), n), at, false);
    }
    if (failed)
        lineLost();
}

void SerialMonitor::Worker::lineLost()
{
    const QString name = Link->PortName();
    Link->LetLostPortGo();
    if (!Cur.WaitForPort) {
        addNote(QStringLiteral("port went away"), true);
        endBySelf(QStringLiteral("%1 went away").arg(name));
        return;
    }
    addNote(QStringLiteral("port went away, waiting for it"));
    startWaiting(name);
}

void SerialMonitor::Worker::startWaiting(const QString& name)
{
    Waited = true;
    NextPoll = Clock::now() + kPollEvery;
    setMode(Mode::Waiting, QStringLiteral("waiting for %1").arg(name));
}

void SerialMonitor::Worker::poll()
{
    NextPoll = Clock::now() + kPollEvery;
    if (Link->FindPortAgain())
        opened();
}

void SerialMonitor::Worker::opened()
{
    // A fresh open runs at the bootloader's speed.
    applySpeed(Cur.Baud, kBootloaderBaudRate);
    if (Waited)
        addNote(EverConnected ? QStringLiteral("port is back") : QStringLiteral("port is there now"));
    Waited = false;
    EverConnected = true;
    setMode(Mode::Reading);
}

void SerialMonitor::Worker::sendBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (Current != Mode::Reading) {
        addNote(QStringLiteral("not sent, the port is not open: %1 bytes").arg(bytes.size()), true);
        return;
    }
    if (Cur.Echo)
        addChunk(bytes, NowMs(), true);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int piece = SendPiece(GoodBaud > 0 ? GoodBaud : Cur.Baud);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const int n = static_cast<int>(std::min<qsizetype>(piece, bytes.size() - done));
        if (!Link->SendBlock(data + done, n))
            break;
        done += n;
        if (done < bytes.size())
            readOnce(0);
        if (Current != Mode::Reading)
            break;
    }
    if (done == bytes.size() || Current != Mode::Reading)
        return;
    if (Link->LineLost()) {
        lineLost();
        return;
    }
    addNote(QStringLiteral("sending failed: %1 of %2 bytes went out").arg(done).arg(bytes.size()), true);
}

void SerialMonitor::Worker::applySettings(const MonitorSettings& s)
{
    Cur = s;
    if (Cur.LogFile != LogFileName)
        openLogFile();
    if (Current == Mode::Reading && Cur.Baud != GoodBaud) {
        applySpeed(Cur.Baud, GoodBaud);
        setMode(Mode::Reading);
    }
}

void SerialMonitor::Worker::applySpeed(int baud, int fallback)
{
    if (Link->SetLineSpeed(baud)) {
        GoodBaud = baud;
        return;
    }
    GoodBaud = fallback;
    if (fallback <= 0) {
        addNote(QStringLiteral("the port did not take %1 bit/s").arg(baud), true);
        return;
    }
    addNote(QStringLiteral("the port did not take %1 bit/s; it runs at %2 bit/s").arg(baud).arg(fallback), true);
    Cur.Baud = fallback;
    std::lock_guard<std::mutex> lock(Lock);
    InEffect.Baud = fallback;
}

void SerialMonitor::Worker::openLogFile()
{
    LogFile.reset();
    LogFileName = Cur.LogFile;
    if (LogFileName.isEmpty())
        return;
    auto file = std::make_unique<QFile>(LogFileName);
    // Unbuffered: each chunk is in the file once it is written, whatever
    // happens to the program later.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        addNote(QStringLiteral("cannot write the log file %1: %2; the monitor goes on without it")
                    .arg(LogFileName, file->errorString()),
                true);
        return;
    }
    LogFile = std::move(file);
}

void SerialMonitor::Worker::writeLog(const char* data, qint64 n)
{
    if (!LogFile)
        return;
    if (LogFile->write(data, n) == n)
        return;
    addNote(QStringLiteral("cannot write the log file %1: %2; the monitor goes on without it")
                .arg(LogFileName, LogFile->errorString()),
            true);
    LogFile.reset();
}

void SerialMonitor::Worker::addNote(const QString& text, bool problem)
{
    Held.Notes.push_back({Held.Chunks.size(), MonitorNote{NowMs(), text, problem}});
}

void SerialMonitor::Worker::addChunk(QByteArray bytes, qint64 atMs, bool sent)
{
    HeldBytes += bytes.size();
    Held.Chunks.push_back(MonitorChunk{atMs, std::move(bytes), sent});
    if (HeldBytes > kMaxHeldBytes)
        boundHeld();
}

void SerialMonitor::Worker::boundHeld()
{
    // The oldest half goes; the notes stay, at the start.
    size_t dropped = 0;
    while (HeldBytes > kMaxHeldBytes / 2 && dropped < Held.Chunks.size()) {
        HeldBytes -= Held.Chunks[dropped].Bytes.size();
        NotShown += Held.Chunks[dropped].Bytes.size();
        ++dropped;
    }
    Held.Chunks.erase(Held.Chunks.begin(), Held.Chunks.begin() + static_cast<std::ptrdiff_t>(dropped));
    for (MonitorBatch::PlacedNote& n : Held.Notes)
        n.Before = n.Before > dropped ? n.Before - dropped : 0;
}

void SerialMonitor::Worker::flush(bool force)
{
    if (Held.Chunks.empty() && Held.Notes.empty())
        return;
    const Clock::time_point now = Clock::now();
    if (!force && (now - LastBatch < kBatchEvery || InFlight.load() >= kMaxInFlight))
        return;
    if (NotShown > 0) {
        const QString text = QStringLiteral("%1 bytes not shown: the display fell behind%2")
                                 .arg(NotShown)
                                 .arg(LogFile ? QStringLiteral(" (the log file has them)") : QString());
        Held.Notes.insert(Held.Notes.begin(), {0, MonitorNote{NowMs(), text, true}});
        NotShown = 0;
    }
    auto batch = std::make_shared<const MonitorBatch>(std::move(Held));
    Held = MonitorBatch();
    HeldBytes = 0;
    LastBatch = now;
    ++InFlight;
    deliver([this, batch] {
        emit Owner.batch(*batch);
        --InFlight;
    });
}

void SerialMonitor::Worker::setMode(Mode mode, const QString& text)
{
    Current = mode;
    MonitorStatus s;
    switch (mode) {
    case Mode::Idle:
        s.State = MonitorState::Stopped;
        break;
    case Mode::Reading:
        s.State = MonitorState::Connected;
        s.Baud = GoodBaud;
        break;
    case Mode::Waiting:
        s.State = MonitorState::Waiting;
        break;
    case Mode::Paused:
        s.State = MonitorState::Paused;
        break;
    }
    s.Text = text;
    if (mode == Mode::Reading && text.isEmpty()) {
        s.Text = GoodBaud > 0 ? QStringLiteral("connected to %1 at %2").arg(Link->PortName()).arg(GoodBaud)
                              : QStringLiteral("connected to %1").arg(Link->PortName());
    }
    {
        std::lock_guard<std::mutex> lock(Lock);
        Status = s;
    }
    deliver([this, s] { emit Owner.statusChanged(s); });
}

void SerialMonitor::Worker::endBySelf(const QString& why)
{
    closeLink();
    // Everything that came comes before the end.
    flush(true);
    setMode(Mode::Idle, why);
    deliver([this, why] { emit Owner.ended(why); });
}

void SerialMonitor::Worker::deliver(std::function<void()> call)
{
    SerialMonitor* owner = &Owner;
    HandOffRelease(owner);
    // cppcheck-suppress unusedVariable ; a guard for the copy Qt makes
    const HandOffCopies copies;
    emit owner->delivered(std::move(call), QPrivateSignal());
}
