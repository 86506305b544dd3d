#include "bootloader/OstrelBootloader.h"

#include "Session.h"
#include "bootloader/Delays.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

constexpr uint8_t kAck = 0x0D;
constexpr int kWriteTimeout = 2000;
constexpr int kAddressTimeout = 1000;
constexpr int kBlockTimeout = 2000;
constexpr int kStartTimeout = 2000;
constexpr int kFlashPagePause = 20;

// Which identifier bytes survive: blank, '-', '.', digits, '<', '>', ASCII letters.
bool AllowedIdentifierChar(uint8_t c)
{
    return c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '<' || c == '>' ||
           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

QString AsciiUpper(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

QString DevicePath(const QString& portName)
{
#ifdef Q_OS_UNIX
    if (!portName.startsWith(QLatin1Char('/')))
        return QStringLiteral("/dev/") + portName;
#endif
    return portName;
}

bool IsLineFailure(QSerialPort::SerialPortError error)
{
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

// True when the other end of the line is gone (an unplugged adapter, a closed
// pseudo-terminal), whether or not a read or write has run into it yet.
bool LineHungUp(const QSerialPort& port)
{
#ifdef Q_OS_UNIX
    if (!port.isOpen())
        return false;
    pollfd pfd{static_cast<int>(port.handle()), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(port);
    return false;
#endif
}

// Sets the range of the progress bar and puts it back to 0 on every way out.
class ProgressScope {
public:
    ProgressScope(ProgressSink* sink, int maximum) : Sink(sink)
    {
        if (Sink) {
            Sink->setRange(0, maximum);
            Sink->setPosition(0);
        }
    }
    ~ProgressScope()
    {
        if (Sink)
            Sink->setPosition(0);
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    void set(int position)
    {
        if (Sink)
            Sink->setPosition(position);
    }

private:
    ProgressSink* Sink;
};

}  // namespace

QString PermissionHint(const QString& device)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat info {};
    QString group;
    if (::stat(path.constData(), &info) == 0) {
        if (const struct group* g = ::getgrgid(info.st_gid))
            group = QString::fromLocal8Bit(g->gr_name);
    }
    if (group.isEmpty() || info.st_gid == 0)
        return QStringLiteral("Permission denied for %1: the device needs read and write access for your user")
            .arg(device);
    return QStringLiteral("Permission denied for %1: add your user to the group '%2' (the group that owns the "
                          "device) and log in again")
        .arg(device, group);
#else
    Q_UNUSED(device);
    return {};
#endif
}

// ---------------------------------------------------------------------------
// Serial transport

tOstrelBootloader::tOstrelBootloader(Session& session) : SerialPort(std::make_unique<QSerialPort>()), S(session)
{
    SerialPort->setPortName(S.ComPortName);
}

tOstrelBootloader::~tOstrelBootloader()
{
    if (SerialPort && SerialPort->isOpen())
        SerialPort->close();
}

bool tOstrelBootloader::OpenPort()
{
    if (PortConnected)
        return true;
    QSerialPort& port = *SerialPort;
    PortLost = false;
    port.setPortName(S.ComPortName);
    port.setBaudRate(kBaudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.clearError();
    if (!port.open(QIODevice::ReadWrite)) {
        const bool denied = port.error() == QSerialPort::PermissionError;
        port.clearError();
        S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Open"));
        if (denied) {
            const QString hint = PermissionHint(DevicePath(S.ComPortName));
            if (!hint.isEmpty())
                S.Log.DebugMessage(fsNone, LogColor::Red, hint);
        }
        return false;
    }
    // Linux raises DTR and RTS when a tty opens; the board must see them low.
    // Pseudo-terminals refuse the modem-line calls, which changes nothing.
    port.setDataTerminalReady(false);
    port.setRequestToSend(false);
    port.clearError();
    // Nothing from before this job may be taken for an answer.
    port.clear(QSerialPort::AllDirections);
    port.clearError();
    PortConnected = port.isOpen();
    return PortConnected;
}

void tOstrelBootloader::ClosePort()
{
    if (!PortConnected)
        return;
    QSerialPort& port = *SerialPort;
    port.clearError();
    const bool hungUp = LineHungUp(port);
    port.close();
    PortConnected = false;
    const bool failed = PortLost || hungUp || IsLineFailure(port.error());
    PortLost = false;
    if (!failed)
        return;
    S.Log.LogLine(fsNone, LogColor::Red, QStringLiteral("COM PORT ERROR: Port removed!"));
    S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Close"));
    ResetPortObject();
}

void tOstrelBootloader::ResetPortObject()
{
    SerialPort = std::make_unique<QSerialPort>();
}

void tOstrelBootloader::NotePortFailure()
{
    PortLost = true;
    SerialPort->clearError();
}

bool tOstrelBootloader::SendBlock(const uint8_t* data, int count)
{
    if (!PortConnected)
        return false;
    ++LineTurns;
    QSerialPort& port = *SerialPort;
    port.clearError();
    bool failure = false;
#ifdef Q_OS_UNIX
    // Every frame waits for the answer to the one before, so the hand-over to
    // the line is on the critical path: with nothing queued, write straight
    // to the descriptor and leave only a remainder to the port's own queue.
    if (port.bytesToWrite() == 0 && count > 0) {
        ssize_t n = 0;
        do {
            n = ::write(port.handle(), data, static_cast<size_t>(count));
        } while (n < 0 && errno == EINTR);
        if (n == count)
            return true;
        if (n < 0 && errno != EAGAIN) {
            NotePortFailure();
            S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Write"));
            return false;
        }
        const int done = n > 0 ? static_cast<int>(n) : 0;
        data += done;
        count -= done;
    }
#endif
    const qint64 queued = port.write(reinterpret_cast<const char*>(data), count);
    if (queued < 0) {
        failure = true;
    } else {
        const QDeadlineTimer deadline(kWriteTimeout, Qt::PreciseTimer);
        while (port.bytesToWrite() > 0) {
            const qint64 remaining = deadline.remainingTime();
            if (remaining <= 0)
                break;
            if (!port.waitForBytesWritten(static_cast<int>(remaining))) {
                failure = IsLineFailure(port.error());
                break;
            }
        }
    }
    const bool complete = !failure && queued == count && port.bytesToWrite() == 0;
    if (!complete)
        port.clear(QSerialPort::Output); // what did not go out in time is dropped, not sent late
    if (failure) {
        NotePortFailure();
        S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Write"));
    }
    port.clearError();
    return complete;
}

bool tOstrelBootloader::ReceiveBlock(uint8_t* buffer, int count, int timeout)
{
    if (!PortConnected)
        return false;
    bool lineFailed = false;
    if (ReceiveUpTo(buffer, count, timeout, lineFailed) == count)
        return true;
    S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("Receive Timeout"));
    return false;
}

// Reads until `count` bytes are in or `timeout` has passed since the start
// (which also ends the read at any gap longer than `timeout`); returns how
// many came. A line failure is logged and ends the read at once.
int tOstrelBootloader::ReceiveUpTo(uint8_t* buffer, int count, int timeout, bool& lineFailed)
{
    QSerialPort& port = *SerialPort;
    port.clearError();
    const QDeadlineTimer deadline(std::max(timeout, 0), Qt::PreciseTimer);
    int received = 0;
    lineFailed = false;
    for (;;) {
        const qint64 n = port.read(reinterpret_cast<char*>(buffer) + received, count - received);
        if (n < 0) {
            lineFailed = true;
            break;
        }
        received += static_cast<int>(n);
        ++LineTurns;
        if (received >= count)
            break;
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            break;
        if (!port.waitForReadyRead(static_cast<int>(remaining))) {
            // A hang-up shows at once as an error rather than as silence.
            lineFailed = IsLineFailure(port.error());
            if (lineFailed || deadline.hasExpired())
                break;
        }
    }
    if (lineFailed) {
        NotePortFailure();
        S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("COM Port Component Error: Read"));
    }
    port.clearError();
    return received;
}

// Drops whatever the line holds: nothing that came before a request may be
// taken for its answer.
void tOstrelBootloader::DiscardInput()
{
    if (!PortConnected)
        return;
    QSerialPort& port = *SerialPort;
    port.clear(QSerialPort::Input);
    port.readAll();
    port.clearError();
}

// ---------------------------------------------------------------------------
// Bootloader connection

bool tOstrelBootloader::Connect(const TMicroModul& modul)
{
    const QString expected = AsciiUpper(modul.BootloaderIdentifier);
    S.ConnectAborted = false;
    int countdown = kPromptAfterAttempts;
    bool accepted = false;
    // Set by a failed attempt: its reply, or the rest of it, may still come
    // behind the one we accept.
    bool retried = false;
    for (;;) {
        // One attempt is a request and ~70 ms for its reply. An adapter that
        // holds the reply's last bytes (a USB latency timer) can make it later
        // than the 20 ms the read waits, so the rest of the cycle still
        // collects it; what is left over is discarded before the next request.
        const QDeadlineTimer cycle(kIdentifyTimeout + kConnectSleep, Qt::PreciseTimer);
        DiscardInput();
        int result = Identify(expected, 0);
        const bool cutShort = IdentifyReceived >= 0;
        if (cutShort)
            result = CollectLateReply(expected, 0, static_cast<int>(cycle.remainingTime()));
        if (result == 2) {
            accepted = true;
            break;
        }
        retried = true;
        if (countdown > 0) {
            if (countdown == 1 && S.Prompt)
                S.Prompt->show();
            --countdown;
        }
        ProcessEvents();
        PlainSleep(cutShort ? static_cast<int>(cycle.remainingTime()) : kConnectSleep);
        if (S.ConnectAborted)
            break;
    }
    if (accepted && retried)
        DrainStaleReplies();
    if (S.Prompt)
        S.Prompt->close();
    return accepted;
}

int tOstrelBootloader::Identify(const QString& expectedIdentifier, int expectedVersion)
{
    IdentifyReceived = -1;
    uint8_t* reply = PageBuffer; // 256 bytes fit the page buffer
    reply[0] = 'I';
    reply[1] = 'S';
    if (!SendBlock(reply, 2)) {
        S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Send Error"));
        return 0;
    }
    bool lineFailed = false;
    const int received = ReceiveUpTo(reply, kIdentifyReplySize, kIdentifyTimeout, lineFailed);
    if (received < kIdentifyReplySize) {
        S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("Receive Timeout"));
        if (!lineFailed)
            IdentifyReceived = received;
        return 0;
    }
    return JudgeIdentifyReply(expectedIdentifier, expectedVersion);
}

// Waits up to `timeout` for the rest of an identify reply that the 20 ms read
// cut short, and judges it when it is complete.
int tOstrelBootloader::CollectLateReply(const QString& expectedIdentifier, int expectedVersion, int timeout)
{
    const int had = IdentifyReceived;
    if (timeout <= 0)
        return 0;
    QElapsedTimer clock;
    clock.start();
    bool lineFailed = false;
    const int more = ReceiveUpTo(PageBuffer + had, kIdentifyReplySize - had, timeout, lineFailed);
    if (had + more < kIdentifyReplySize) {
        if (lineFailed)
            IdentifyReceived = -1;
        return 0;
    }
    IdentifyReceived = -1;
    S.Log.DebugMessage(fsNone, LogColor::Blue,
                       QStringLiteral("Reply complete %1 ms after the time-out").arg(clock.elapsed()));
    return JudgeIdentifyReply(expectedIdentifier, expectedVersion);
}

// After a retry the accepted reply may answer an earlier request, with the
// reply of a later one still on its way; the next command must not read that
// as its acknowledgement.
// Waits until the line has been quiet for one attempt's cycle (at most a
// second) and drops what came.
void tOstrelBootloader::DrainStaleReplies()
{
    const QDeadlineTimer limit(1000, Qt::PreciseTimer);
    for (;;) {
        DiscardInput();
        if (limit.hasExpired())
            return;
        bool lineFailed = false;
        uint8_t scrap = 0;
        const int wait = static_cast<int>(std::min<qint64>(kIdentifyTimeout + kConnectSleep, limit.remainingTime()));
        if (ReceiveUpTo(&scrap, 1, wait, lineFailed) == 0 || lineFailed)
            return;
    }
}

int tOstrelBootloader::JudgeIdentifyReply(const QString& expectedIdentifier, int expectedVersion)
{
    MessageLog& log = S.Log;
    const uint8_t* reply = PageBuffer;
    log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("a1"));
    if (reply[0] != 'D' || reply[1] != 'T') {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Device oder Protokoll nicht unterstützt"));
        return 0;
    }
    log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("a2"));
    log.DebugMessage(fsNone, LogColor::Blue, QString());
    log.DebugMessage(fsBold, LogColor::Blue, QStringLiteral("SYSTEM:"));
    const int version = reply[2];
    QString received;
    received.reserve(31);
    for (int i = 3; i < 34; ++i) {
        if (AllowedIdentifierChar(reply[i]))
            received += QLatin1Char(static_cast<char>(reply[i]));
    }
    log.DebugMessage(fsBold, LogColor::Blue, received);
    log.DebugMessage(fsBold, LogColor::Blue, expectedIdentifier);
    if (!IdentifierMatches(expectedIdentifier, received)) {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Ident nicht gleich"));
        return 0;
    }
    log.DebugMessage(fsNone, LogColor::Blue, expectedIdentifier);
    if (version == expectedVersion) {
        log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Bootloader Version: %1").arg(version));
        return 2;
    }
    log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Bootloader: Version nicht unterstützt (%1)").arg(version));
    return 1;
}

bool tOstrelBootloader::IdentifierMatches(const QString& expected, const QString& received)
{
    if (received.size() < expected.size())
        return false;
    return QStringView(received).left(expected.size()) == expected;
}

bool tOstrelBootloader::StartApplication()
{
    Command[0] = 'I';
    Command[1] = 'E';
    if (!SendBlock(Command, 2))
        return false;
    uint8_t answer = 0;
    if (!ReceiveBlock(&answer, 1, kStartTimeout))
        return false;
    S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("APP: %1").arg(answer));
    return answer == kAck;
}

// ---------------------------------------------------------------------------
// Memory transfer commands: one table row per command, one page loop and one
// acknowledgement loop for all of them.

struct tOstrelBootloader::CommandTable {
    const char* Title;
    bool Flash;            // flash geometry and letter "F", else EEPROM and "E"
    bool Erase;            // one frame, then one acknowledgement per step
    bool Write;            // write-block pages, else read-block pages
    const char* CountLine; // the third geometry line
    // Erase: the frame letter and the time-out per acknowledgement.
    char EraseLetter;
    int AckTimeout;
    // The EEPROM verify reads back every page, data or not.
    bool EveryPage;
    // A "Page Byte Address" line for every page with data.
    bool TracePage;
    // Flash pages need their write time between header and data.
    bool PauseBeforeData;
    // The line for a page that holds no data; null writes none.
    const char* SkippedLine;
    // The EEPROM program dumps the first bytes of page 0.
    bool DumpFirstPage;
    // The trace line of a verify mismatch carries both bytes.
    bool MismatchValues;
    // The flash program keeps the window live only through its log writes
    // and its pause; the others process events after every step.
    bool ProcessEachStep;
};

namespace {

using Table = tOstrelBootloader::CommandTable;

constexpr Table kEraseFlash{"Bootloader: Erase Flash", true, true, false, "Rows          : %1", 'N', 500,
                            false, false, false, nullptr, false, false, true};
constexpr Table kEraseEeprom{"Bootloader: Erase Eeprom", false, true, false, "Eeprom Pages    : %1 Bytes", 'U', 2000,
                             false, false, false, nullptr, false, false, true};
constexpr Table kProgramFlash{"Bootloader: Programm Flash", true, false, true, "Pages          : %1", 0, 0,
                              false, true, true, "Page Byte Address %1 (0x%2) skipped", false, false, false};
constexpr Table kVerifyFlash{"Bootloader: Verify Flash", true, false, false, "Pages          : %1", 0, 0,
                             false, true, false, nullptr, false, false, true};
constexpr Table kProgramEeprom{"Bootloader: Programm Eeprom", false, false, true, "Pages           : %1 Bytes", 0, 0,
                               false, true, false, "Page Word Address %1 (0x%2) skipped", true, false, true};
constexpr Table kVerifyEeprom{"Bootloader: Verify Eeprom", false, false, false, "Pages           : %1 Bytes", 0, 0,
                              true, false, false, nullptr, false, true, true};

QString Dec(int value, int width)
{
    return QString::asprintf("%.*d", width, value);
}

QString Hex(int value, int width)
{
    return QString::asprintf("%.*X", width, static_cast<unsigned>(value));
}

// The trace's opening: an empty line, the title, the geometry in grey.
void OpenTrace(MessageLog& log, const Table& c, const TMicroModul& m)
{
    if (!log.Debug)
        return;
    log.DebugMessage(fsNone, LogColor::Black, QString());
    log.DebugMessage(fsNone, LogColor::Black, QString::fromLatin1(c.Title));
    const QString count = QString::fromLatin1(c.CountLine);
    if (c.Flash) {
        const int lineCount = c.Erase ? m.EraseRows() : m.ApplicationPages();
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash Size     : %1 Bytes").arg(m.FlashSize));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash Page Size: %1 Bytes").arg(m.FlashPageSize));
        log.DebugMessage(fsNone, LogColor::Grey, count.arg(lineCount));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App Start: %1 Bytes").arg(m.FlashStartAdress));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App End  : %1 Bytes").arg(m.FlashEndAdress));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App Size : %1 Bytes").arg(m.ApplicationSize()));
    } else {
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Eeprom Size     : %1 Bytes").arg(m.EepromSize));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Eeprom Page Size: %1 Bytes").arg(m.EepromPageSize));
        log.DebugMessage(fsNone, LogColor::Grey, count.arg(m.EepromPages()));
    }
}

}  // namespace

void tOstrelBootloader::ProcessEvents()
{
    if (S.Log.ProcessEvents)
        S.Log.ProcessEvents();
}

bool tOstrelBootloader::AddressExchange(int address)
{
    Command[0] = 'I';
    Command[1] = 'A';
    Command[2] = static_cast<uint8_t>(address >> 16);
    Command[3] = static_cast<uint8_t>(address >> 8);
    Command[4] = static_cast<uint8_t>(address);
    SendBlock(Command, 5); // a lost send shows as a missing acknowledgement
    uint8_t ack = 0;
    return ReceiveBlock(&ack, 1, kAddressTimeout) && ack == kAck;
}

bool tOstrelBootloader::RunErase(const CommandTable& c, const TMicroModul& m)
{
    MessageLog& log = S.Log;
    OpenTrace(log, c, m);
    const int steps = c.Flash ? m.EraseRows() : m.EepromSize;
    ProgressScope progress(S.Progress, steps);
    Command[0] = 'I';
    Command[1] = static_cast<uint8_t>(c.EraseLetter);
    SendBlock(Command, 2);
    for (int step = 1; step <= steps; ++step) {
        uint8_t ack = 0;
        const bool ok = ReceiveBlock(&ack, 1, c.AckTimeout) && ack == kAck;
        progress.set(step);
        ProcessEvents();
        if (!ok)
            return false;
    }
    return true;
}

bool tOstrelBootloader::RunPages(const CommandTable& c, const TMicroModul& m, const THexContainer* image)
{
    MessageLog& log = S.Log;
    if (!c.Write)
        VerifyErrorText.clear();
    OpenTrace(log, c, m);
    const int pageSize = c.Flash ? m.FlashPageSize : m.EepromPageSize;
    const int pages = c.Flash ? m.ApplicationPages() : m.EepromPages();
    const char letter = c.Flash ? 'F' : 'E';
    ProgressScope progress(S.Progress, pages);
    if (pages > 0 && pageSize > kPageBufferSize)
        return false; // no target has such pages; the buffers would not hold one
    const int imageEnd = image ? image->count() * 16 : 0;
    int address = c.Flash ? m.FlashStartAdress : 0;
    for (int page = 1; page <= pages; ++page) {
        bool ok = AddressExchange(address);
        if (ok) {
            // Decide by the lines first; only pages that go over the wire are
            // converted. A range past the image throws as a full fetch would.
            bool hasData = image->rangeHasData(address, pageSize);
            if (hasData || c.EveryPage || address + pageSize > imageEnd)
                hasData = image->getBytesByAdress(ImageBuffer, pageSize, address);
            if (hasData || c.EveryPage) {
                if (c.TracePage && log.Debug)
                    log.DebugMessage(fsNone, LogColor::Red,
                                     QStringLiteral("Page Byte Address %1 (0x%2)").arg(Dec(address, 5), Hex(address, 5)));
                Command[0] = 'I';
                Command[1] = c.Write ? 'B' : 'g';
                Command[2] = static_cast<uint8_t>(pageSize >> 8);
                Command[3] = static_cast<uint8_t>(pageSize);
                Command[4] = static_cast<uint8_t>(letter);
                SendBlock(Command, 5);
                if (c.Write) {
                    if (c.DumpFirstPage && address == 0 && log.Debug) {
                        for (int i = 0; i < 8; ++i)
                            log.DebugMessage(fsNone, LogColor::Green,
                                             QStringLiteral("%1: %2 ").arg(Dec(i, 3), Hex(ImageBuffer[i], 2)));
                    }
                    if (c.PauseBeforeData)
                        Delay(kFlashPagePause);
                    SendBlock(ImageBuffer, pageSize);
                    uint8_t ack = 0;
                    ok = ReceiveBlock(&ack, 1, kBlockTimeout) && ack == kAck;
                } else if (!ReceiveBlock(PageBuffer, pageSize, kBlockTimeout)) {
                    log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
                    ok = false;
                } else {
                    for (int i = 0; i < pageSize; ++i) {
                        if (PageBuffer[i] == ImageBuffer[i])
                            continue;
                        const int at = address + i;
                        if (c.MismatchValues)
                            log.DebugMessage(fsNone, LogColor::Red,
                                             QStringLiteral("Verify Error Address %1: 0x%2  read:0x%3")
                                                 .arg(Dec(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2)));
                        else
                            log.DebugMessage(fsNone, LogColor::Red,
                                             QStringLiteral("Verify Error Address %1").arg(Dec(at, 5)));
                        VerifyErrorText = QStringLiteral("Address %1: buffer value: 0x%2, read value: 0x%3")
                                              .arg(Dec(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2));
                        ok = false;
                        break;
                    }
                }
            } else if (c.SkippedLine && log.Debug) {
                log.DebugMessage(fsNone, LogColor::Red,
                                 QString::fromLatin1(c.SkippedLine).arg(Dec(address, 5), Hex(address, 5)));
            }
        }
        address += pageSize;
        progress.set(page);
        if (c.ProcessEachStep)
            ProcessEvents();
        if (!ok)
            return false;
    }
    return true;
}

bool tOstrelBootloader::EraseFlash(const TMicroModul& modul)
{
    return RunErase(kEraseFlash, modul);
}

bool tOstrelBootloader::EraseEeprom(const TMicroModul& modul)
{
    return RunErase(kEraseEeprom, modul);
}

bool tOstrelBootloader::ProgramFlash(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramFlash, modul, &image);
}

bool tOstrelBootloader::VerifyFlash(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyFlash, modul, &image);
}

bool tOstrelBootloader::ProgramEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramEeprom, modul, &image);
}

bool tOstrelBootloader::VerifyEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyEeprom, modul, &image);
}
