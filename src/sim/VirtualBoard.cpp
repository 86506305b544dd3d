#include "VirtualBoardPrivate.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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

// A new pseudo-terminal for the board, and its link when it keeps one.
bool VirtualBoard::Private::openLine(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        closeLine();
        return false;
    };
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (MasterFd < 0)
        return fail("posix_openpt");
    if (grantpt(MasterFd) != 0)
        return fail("grantpt");
    if (unlockpt(MasterFd) != 0)
        return fail("unlockpt");
    char name[256] = {};
    if (ptsname_r(MasterFd, name, sizeof name) != 0)
        return fail("ptsname");
    // Holding a slave open for the board's whole life keeps the master from
    // seeing a hang-up whenever a client closes the port between jobs.
    SlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveFd < 0)
        return fail("open slave");
    termios tio{};
    if (tcgetattr(SlaveFd, &tio) != 0)
        return fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(SlaveFd, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    const int flags = fcntl(MasterFd, F_GETFL);
    if (flags < 0 || fcntl(MasterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    (void)fcntl(MasterFd, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(Lock);
        DevicePath = QString::fromLocal8Bit(name);
    }
    if (!Options.LinkPath.isEmpty()) {
        // Made beside the link and renamed over it, so that the name never
        // leads to a half-made link.
        const QByteArray link = QFile::encodeName(Options.LinkPath);
        const QByteArray fresh = link + ".new";
        ::unlink(fresh.constData());
        if (::symlink(name, fresh.constData()) != 0 || ::rename(fresh.constData(), link.constData()) != 0)
            return fail("link");
    }
    return true;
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

int VirtualBoard::threadId() const
{
    return d->ThreadId;
}

QByteArray FormatFrameTrace(const ReceivedFrame& f)
{
    char line[96];
    if (f.Command == 'A')
        std::snprintf(line, sizeof line, "%6lld %c 0x%06X", static_cast<long long>(f.Millis), f.Command, f.Address);
    else if (f.Command == 'B' || f.Command == 'g')
        std::snprintf(line, sizeof line, "%6lld %c 0x%06X %d %c", static_cast<long long>(f.Millis), f.Command, f.Address,
                      f.Size, f.Memory ? f.Memory : '?');
    else
        std::snprintf(line, sizeof line, "%6lld %c", static_cast<long long>(f.Millis), f.Command);
    return QByteArray(line);
}

QByteArray FormatFrameCounts(const std::vector<ReceivedFrame>& frames)
{
    QByteArray line("# frames:");
    const char* separator = " ";
    for (const char command : {'S', 'N', 'U', 'A', 'B', 'g', 'E'}) {
        const auto n = std::count_if(frames.begin(), frames.end(),
                                     [command](const ReceivedFrame& f) { return f.Command == command; });
        line += separator;
        line += command;
        line += ' ';
        line += QByteArray::number(static_cast<qlonglong>(n));
        separator = ", ";
    }
    return line;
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

// The application of a board with its own USB port starts the bootloader
// when the host sets the port to 1200 bit/s. The pseudo-terminal's settings
// are the client's, read through the board's own end of it.
bool VirtualBoard::Private::TouchedAt1200() const
{
    if (!Options.Touch1200 || InBootloader || SlaveFd < 0)
        return false;
    termios tio{};
    return tcgetattr(SlaveFd, &tio) == 0 && cfgetospeed(&tio) == B1200;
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

// Bytes written to the line reach the board a little later than they were
// written. The realtime clock places a client's frame where it went onto the
// wire, so the board measures the line's typical delay once at start.
void VirtualBoard::Private::calibrate()
{
    std::vector<int64_t> delays;
    for (int i = 0; i < 15; ++i) {
        const uint8_t probe = 0;
        const int64_t sent = NowNs();
        if (::write(SlaveFd, &probe, 1) != 1)
            break;
        pollfd p{MasterFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            break;
        const int64_t seen = NowNs();
        uint8_t sink[16];
        while (::read(MasterFd, sink, sizeof sink) > 0) {
        }
        delays.push_back(seen - sent);
    }
    if (delays.empty())
        return;
    std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
    LineDelay = std::clamp<int64_t>(delays[delays.size() / 2], 0, kByteNs * 5);
}

// Takes the next complete frame off the input and handles it; false when the
// input holds no complete frame.
bool VirtualBoard::Private::handleNext()
{
    Pos = static_cast<size_t>(std::find(In.begin() + static_cast<std::ptrdiff_t>(Pos), In.end(), uint8_t{'I'}) - In.begin());
    const size_t avail = In.size() - Pos;
    if (avail < 2)
        return false;
    const char cmd = static_cast<char>(In[Pos + 1]);
    size_t need = 0;
    int dataSize = 0;
    switch (cmd) {
    case 'S':
    case 'E':
    case 'N':
    case 'U':
        need = 2;
        break;
    case 'A':
    case 'g':
        need = 5;
        break;
    case 'B':
        if (avail < 5)
            return false;
        dataSize = (In[Pos + 2] << 8) | In[Pos + 3];
        need = 5 + static_cast<size_t>(dataSize);
        break;
    default:
        // Not a command: resynchronise on the next 'I'.
        ++Pos;
        return true;
    }
    if (avail < need)
        return false;
    const int64_t ready = Options.Realtime ? Arrival[Pos + need - 1] : NowNs();
    const uint8_t* frame = In.data() + Pos;
    Pos += need;
    handleFrame(cmd, frame, dataSize, ready);
    return true;
}

Fault VirtualBoard::Private::faultFor(char cmd, int n) const
{
    const auto f = std::find_if(Options.Faults.begin(), Options.Faults.end(),
                                [cmd, n](const FrameFault& x) { return x.Frame == cmd && x.N == n; });
    if (f == Options.Faults.end())
        return Fault::None;
    return f->Drop ? Fault::Drop : Fault::Refuse;
}

void VirtualBoard::Private::handleFrame(char cmd, const uint8_t* frame, int dataSize, int64_t ready)
{
    // In realtime the answer is anchored to `ready` (see send), so only the
    // hang-up has to wait here for the frame's last byte.
    ReceivedFrame rec;
    rec.Command = cmd;
    rec.Millis = (ready - StartNs) / 1000000;
    if (cmd == 'A') {
        rec.Address = (static_cast<uint32_t>(frame[2]) << 16) | (static_cast<uint32_t>(frame[3]) << 8) | frame[4];
    } else if (cmd == 'B' || cmd == 'g') {
        rec.Address = Address;
        rec.Size = (frame[2] << 8) | frame[3];
        rec.Memory = static_cast<char>(frame[4]);
    }
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Frames.push_back(rec);
        n = ++Counts[static_cast<unsigned char>(cmd) & 0x7F];
    }
    if (Options.HangupFrame == cmd && Options.HangupN == n) {
        if (Options.Realtime)
            SleepUntil(ready, true);
        // The client's next read sees the hang-up; the line is gone for good.
        HungUp = true;
        retireLine();
        return;
    }
    const Fault fault = faultFor(cmd, n);
    const TMicroModul& m = Modul;

    switch (cmd) {
    case 'S': {
        if (n <= Options.SilentAttempts || fault == Fault::Drop)
            return;
        std::vector<uint8_t> reply(kReplySize, 0);
        reply[0] = 'D';
        reply[1] = 'T';
        reply[2] = static_cast<uint8_t>(Options.Version);
        std::memcpy(reply.data() + 3, Identifier.constData(), kIdentifierSize);
        if (fault == Fault::Refuse) {
            reply[0] = 'E';
            reply[1] = 'R';
        }
        if (Options.ShortReply)
            reply.pop_back();
        int64_t at = ready;
        const bool late = Options.LateIdentifyCount == 0 || n <= Options.LateIdentifyCount;
        if (late && Options.HoldIdentifyForRequests > 0 && Options.LateIdentifyCount > 0) {
            if (!waitForIdentifyRequests(Options.HoldIdentifyForRequests))
                return;
            at = std::max(at, NowNs());
        }
        if (late && Options.LateIdentifyMs > 0) {
            at += static_cast<int64_t>(Options.LateIdentifyMs) * 1000000;
            if (!pauseUntil(at))
                return;
        }
        send(reply, at);
        return;
    }
    case 'E':
        if (fault != Fault::Drop)
            sendByte(fault == Fault::Refuse ? kNak : kAck, ready);
        if (fault != Fault::Refuse && Options.WaitForReset) {
            // The application runs until the next reset.
            InBootloader = false;
            In.clear();
            Arrival.clear();
            Pos = 0;
        }
        return;
    case 'N': {
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            const int from = std::max(0, m.FlashStartAdress);
            const int to = std::min(m.FlashEndAdress + 1, static_cast<int>(Flash.size()));
            if (to > from)
                std::fill(Flash.begin() + from, Flash.begin() + to, 0xFF);
        }
        if (fault != Fault::Drop && m.EraseRows() > 0)
            send(std::vector<uint8_t>(static_cast<size_t>(m.EraseRows()), kAck), ready);
        return;
    }
    case 'U': {
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            std::fill(Eeprom.begin(), Eeprom.end(), 0xFF);
        }
        if (fault != Fault::Drop && !Eeprom.empty())
            send(std::vector<uint8_t>(Eeprom.size(), kAck), ready);
        return;
    }
    case 'A':
        if (fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        Address = rec.Address;
        if (fault != Fault::Drop)
            sendByte(kAck, ready);
        return;
    case 'B': {
        const int64_t first = Address;
        const int64_t last = first + dataSize - 1;
        bool ok = false;
        if (rec.Memory == 'F')
            ok = dataSize == m.FlashPageSize && first >= m.FlashStartAdress && last <= m.FlashEndAdress
                 && last < static_cast<int64_t>(Flash.size());
        else if (rec.Memory == 'E')
            ok = dataSize == m.EepromPageSize && last < static_cast<int64_t>(Eeprom.size());
        if (!ok || fault == Fault::Refuse) {
            sendByte(kNak, ready);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            std::vector<uint8_t>& mem = rec.Memory == 'F' ? Flash : Eeprom;
            std::memcpy(mem.data() + first, frame + 5, static_cast<size_t>(dataSize));
        }
        if (fault != Fault::Drop)
            sendByte(kAck, ready);
        return;
    }
    case 'g': {
        // A read of the wrong size or of an unknown memory gets no answer.
        if (fault == Fault::Drop)
            return;
        const std::vector<uint8_t>* mem = nullptr;
        if (rec.Memory == 'F' && rec.Size == m.FlashPageSize)
            mem = &Flash;
        else if (rec.Memory == 'E' && rec.Size == m.EepromPageSize)
            mem = &Eeprom;
        if (!mem)
            return;
        std::vector<uint8_t> data(static_cast<size_t>(rec.Size), 0xFF);
        {
            std::lock_guard<std::mutex> lock(Lock);
            for (size_t i = 0; i < data.size(); ++i) {
                const size_t a = Address + i;
                if (a < mem->size())
                    data[i] = (*mem)[a];
            }
        }
        const int64_t corrupt = Options.CorruptReadAddress;
        if (corrupt >= Address && corrupt < static_cast<int64_t>(Address) + rec.Size)
            data[static_cast<size_t>(corrupt - Address)] ^= 0xFF;
        if (fault == Fault::Refuse)
            data[0] ^= 0xFF;
        send(data, ready);
        return;
    }
    default:
        return;
    }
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

// Waits for `deadline` in slices, so that stop() stays prompt; false when
// the board is stopping.


// Sends an answer: at once, or paced as the wire would deliver it, the first
// byte no earlier than 40 µs after the frame has arrived.

// Bytes that reached the far end of the board's UART: straight onto the line,
// or into the emulated adapter.

// When the adapter's latency timer lets the partial packet go: the first
// multiple of the latency after the last packet at which the bytes waited.

// Sends the adapter's full packets, and its partial one once the latency
// timer has run out. False when the line failed.

// Writes all `n` bytes to the line, waiting while the client's side is full.
