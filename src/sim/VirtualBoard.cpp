// The virtual board itself: its memories and records, starting and stopping
// it, and the serving thread's loop (input, resets, leaving the bus). The
// frames it answers are in VirtualBoardFrames.cpp, its line in
// VirtualBoardLine.cpp.
#include "VirtualBoardPrivate.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

VirtualBoard::VirtualBoard(BoardOptions options) : d(std::make_unique<Private>())
{
    d->Options = std::move(options);
    d->InBootloader = !d->Options.WaitForReset;
    SelectModul(d->Modul, d->Options.TargetRow);
    // A bootloader reports its identifier in capitals, whatever the case of the board name.
    QByteArray id = d->Options.Identifier.isEmpty() ? d->Modul.BootloaderIdentifier.toUpper().toLatin1() : d->Options.Identifier;
    id = id.left(kIdentifierSize);
    while (id.size() < kIdentifierSize)
        id.append(' ');
    d->Identifier = id;
    d->Flash.resize(static_cast<size_t>(std::max(0, d->Modul.FlashSize)), 0xFF);
    d->Eeprom.resize(static_cast<size_t>(std::max(0, d->Modul.EepromSize)), 0xFF);
    if (d->Options.PatternFill) {
        for (size_t i = 0; i < d->Flash.size(); ++i)
            d->Flash[i] = BoardPatternByte(static_cast<uint32_t>(i));
        for (size_t i = 0; i < d->Eeprom.size(); ++i)
            d->Eeprom[i] = BoardPatternByte(static_cast<uint32_t>(i));
    }
}

VirtualBoard::~VirtualBoard()
{
    stop();
}

bool VirtualBoard::start(QString* error)
{
    if (d->Started) {
        if (error)
            *error = QStringLiteral("the board was started before");
        return false;
    }
    if (!d->openLine(error))
        return false;
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        d->closeLine();
        return false;
    }
    d->WakeRead = pipeFds[0];
    d->WakeWrite = pipeFds[1];
    if (!d->Options.AppRecordPath.isEmpty()) {
        d->AppRecordFd = ::open(QFile::encodeName(d->Options.AppRecordPath).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (d->AppRecordFd < 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(d->Options.AppRecordPath, QString::fromLocal8Bit(std::strerror(errno)));
            d->closeLine();
            ::close(d->WakeRead);
            ::close(d->WakeWrite);
            d->WakeRead = d->WakeWrite = -1;
            return false;
        }
    }
    if (d->Options.Realtime)
        d->calibrate();
    d->Started = true;
    d->StartNs = NowNs();
    d->LastPacket = d->StartNs;
    d->Stopping = false;
    d->Thread = std::thread([p = d.get()] {
#ifdef __linux__
        p->ThreadId = static_cast<int>(::syscall(SYS_gettid));
#endif
        p->serve();
    });
#ifdef __linux__
    while (d->ThreadId.load() == 0)
        std::this_thread::yield();
#endif
    return true;
}

void VirtualBoard::stop()
{
    if (d->Thread.joinable()) {
        d->Stopping = true;
        const char c = 1;
        (void)!::write(d->WakeWrite, &c, 1);
        d->Thread.join();
    }
    // The board is gone, and so is its name, before its line.
    if (!d->Options.LinkPath.isEmpty() && d->Started)
        ::unlink(QFile::encodeName(d->Options.LinkPath).constData());
    d->closeLine();
    if (d->WakeRead >= 0)
        ::close(d->WakeRead);
    if (d->WakeWrite >= 0)
        ::close(d->WakeWrite);
    d->WakeRead = d->WakeWrite = -1;
    if (d->AppRecordFd >= 0)
        ::close(d->AppRecordFd);
    d->AppRecordFd = -1;
}

QString VirtualBoard::devicePath() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return d->DevicePath;
}

QString VirtualBoard::portName() const
{
    return d->Options.LinkPath.isEmpty() ? devicePath() : d->Options.LinkPath;
}

void VirtualBoard::replug()
{
    ++d->ReplugsAsked;
    d->wake();
}

int VirtualBoard::busReturns() const
{
    return d->Returns;
}

const TMicroModul& VirtualBoard::modul() const
{
    return d->Modul;
}

const BoardOptions& VirtualBoard::options() const
{
    return d->Options;
}

QByteArray VirtualBoard::flash() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return QByteArray(reinterpret_cast<const char*>(d->Flash.data()), static_cast<qsizetype>(d->Flash.size()));
}

QByteArray VirtualBoard::eeprom() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return QByteArray(reinterpret_cast<const char*>(d->Eeprom.data()), static_cast<qsizetype>(d->Eeprom.size()));
}

std::vector<ReceivedFrame> VirtualBoard::frames() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return d->Frames;
}

int VirtualBoard::countFrames(char command) const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return static_cast<int>(std::count_if(d->Frames.begin(), d->Frames.end(),
                                          [command](const ReceivedFrame& f) { return f.Command == command; }));
}

void VirtualBoard::clearFrames()
{
    std::lock_guard<std::mutex> lock(d->Lock);
    d->Frames.clear();
}

bool VirtualBoard::hungUp() const
{
    return d->HungUp;
}

void VirtualBoard::pulseReset()
{
    ++d->ResetsAsked;
    d->wake();
}

int VirtualBoard::resetPulses() const
{
    return d->ResetsAsked;
}

bool VirtualBoard::inBootloader() const
{
    return d->InBootloader;
}

int VirtualBoard::staleFrames() const
{
    return d->StaleFrames;
}

QByteArray VirtualBoard::appSent() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return d->AppRecord;
}

qint64 VirtualBoard::appBytesSent() const
{
    return d->AppSent;
}

qint64 VirtualBoard::appBytesDropped() const
{
    return d->AppDropped;
}

qint64 VirtualBoard::appBytesOverrun() const
{
    return d->AppOverrun;
}

int VirtualBoard::appPortClosings() const
{
    return d->AppClosings;
}

bool VirtualBoard::appFinished() const
{
    return d->AppFinished;
}

int VirtualBoard::threadId() const
{
    return d->ThreadId;
}

// ---------------------------------------------------------------------------
// Serving thread

void VirtualBoard::Private::serve()
{
#ifdef __linux__
    // Precise pacing needs sleeps that end on time.
    if (Options.Realtime)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!Stopping && !HungUp) {
        while (!Stopping && !HungUp && handleNext()) {
        }
        if (Stopping || HungUp)
            break;
        if (Pos >= In.size()) {
            In.clear();
            Arrival.clear();
            Pos = 0;
        } else if (NowNs() - LastByteSeen > kStaleFrameNs) {
            In.clear();
            Arrival.clear();
            Pos = 0;
            ++StaleFrames;
        }
        if (appRuns()) {
            // Until a reset, a replug, a touch or the stop.
            runApplication();
            if (Stopping)
                break;
        } else {
            // Wake for the adapter's next partial packet as for input.
            int64_t wait = 100000000;
            if (!Held.empty())
                wait = std::clamp<int64_t>(nextAdapterFlush() - NowNs(), 0, wait);
            const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
            pollfd fds[2] = {{MasterFd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
            const int r = ::ppoll(fds, 2, &timeout, nullptr);
            if (r < 0 && errno != EINTR)
                break;
            if (fds[1].revents) {
                char drained[16];
                while (::read(WakeRead, drained, sizeof drained) > 0) {
                }
                if (Stopping)
                    break;
            }
            takeResets();
            pumpAdapter();
            if (fds[0].revents & POLLIN)
                readInput();
            else if (fds[0].revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ReplugsDone != ReplugsAsked) {
            ReplugsDone = ReplugsAsked;
            if (!leaveBus(false))
                break;
        }
        if (ResetLeavesBus || TouchedAt1200()) {
            ResetLeavesBus = false;
            if (!leaveBus(true))
                break;
        }
    }
}

// The board leaves the USB bus: its port is gone (the client's side hangs
// up, the link disappears) and comes back a while later on a new
// pseudo-terminal, in the bootloader or, after a plain replug, as a board
// starts after power-up. False when the board is stopping.
bool VirtualBoard::Private::leaveBus(bool intoBootloader)
{
    // The name first: nobody may follow it to the line that is going.
    if (!Options.LinkPath.isEmpty())
        ::unlink(QFile::encodeName(Options.LinkPath).constData());
    retireLine();
    const int64_t back = NowNs() + static_cast<int64_t>(Options.AwayMs) * 1000000;
    while (!Stopping && NowNs() < back)
        SleepUntil(std::min(back, NowNs() + int64_t{20000000}), false);
    if (Stopping || !openLine(nullptr))
        return false;
    In.clear();
    Arrival.clear();
    Pos = 0;
    Address = 0;
    Held.clear();
    InBootloader = intoBootloader || !Options.WaitForReset;
    ++Returns;
    return true;
}

void VirtualBoard::Private::readInput()
{
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(MasterFd, buf, sizeof buf);
        if (n <= 0)
            return;
        const int64_t now = NowNs();
        LastByteSeen = now;
        takeResets();
        if (!InBootloader)
            continue; // the application does not speak the protocol
        In.insert(In.end(), buf, buf + n);
        if (Options.Realtime) {
            // On the wire each byte lands 40 µs after the one before.
            for (ssize_t i = 0; i < n; ++i) {
                LastArrival = std::max(LastArrival, now - LineDelay) + kByteNs;
                Arrival.push_back(LastArrival);
            }
        }
        if (static_cast<size_t>(n) < sizeof buf)
            return;
    }
}

// Reads the line until `count` identify requests wait behind the frame in
// hand; false when the board stops or is reset meanwhile.
bool VirtualBoard::Private::waitForIdentifyRequests(int count)
{
    static constexpr uint8_t kIdentify[] = {'I', 'S'};
    const int resets = ResetsDone;
    while (!Stopping && !HungUp && ResetsDone == resets) {
        int waiting = 0;
        for (auto it = In.begin() + static_cast<std::ptrdiff_t>(Pos);
             (it = std::search(it, In.end(), std::begin(kIdentify), std::end(kIdentify))) != In.end(); it += 2)
            ++waiting;
        if (waiting >= count)
            return true;
        pollfd fds[2] = {{MasterFd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents) {
            char drained[16];
            while (::read(WakeRead, drained, sizeof drained) > 0) {
            }
        }
        takeResets();
        pumpAdapter();
        if (fds[0].revents & POLLIN)
            readInput();
        else if (fds[0].revents & (POLLHUP | POLLERR))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A reset the board has not acted on yet: whatever it was reading is lost,
// and it starts in its bootloader. Bytes already on their way through the
// adapter are not the board's to take back.
void VirtualBoard::Private::takeResets()
{
    const int asked = ResetsAsked;
    if (asked == ResetsDone)
        return;
    ResetsDone = asked;
    ResetLeavesBus = Options.NativeUsb;
    In.clear();
    Arrival.clear();
    Pos = 0;
    Address = 0;
    InBootloader = true;
}
