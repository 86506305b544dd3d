#include "bootloader/OstrelBootloader.h"

#include "Session.h"
#include "bootloader/Delays.h"
#include "bootloader/SerialLink.h"
#include "bootloader/SerialLinkPlatform.h"
#include "bootloader/WireProtocol.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include <algorithm>
#include <vector>

namespace {

using Wire::Command;
using Wire::kAck;

constexpr int kAddressTimeout = 1000;
constexpr int kBlockTimeout = 2000;
constexpr int kStartTimeout = 2000;
constexpr int kFlashPagePause = 20;
// Where the identifier sits in the identify reply.
constexpr int kIdentifierOffset = 3;
constexpr int kIdentifierSize = 31;
static_assert(kIdentifierOffset + kIdentifierSize <= tOstrelBootloader::kIdentifyReplySize);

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

tOstrelBootloader::tOstrelBootloader(Session& session, const JobFrontend& frontend)
    : Frontend(frontend), S(session), OwnLink(std::make_unique<SerialLink>(session)), L(OwnLink.get())
{
}

tOstrelBootloader::tOstrelBootloader(Session& session, BootloaderLink& link, const JobFrontend& frontend)
    : Frontend(frontend), S(session), L(&link)
{
}

tOstrelBootloader::~tOstrelBootloader() = default;

bool tOstrelBootloader::OpenPort()
{
    return L->OpenPort();
}

void tOstrelBootloader::ClosePort()
{
    L->ClosePort();
}

bool tOstrelBootloader::Connected() const
{
    return L->Connected();
}

QString ForeignBootloaderText(const Session& s)
{
    if (s.ForeignBootloader.isEmpty())
        return {};
    return QStringLiteral("a bootloader answers on %1 as %2, not as %3")
        .arg(s.ComPortName, s.ForeignBootloader, s.CurrentModul.ModulName);
}

// ---------------------------------------------------------------------------
// Bootloader connection

bool tOstrelBootloader::Connect(const TMicroModul& modul, bool anyBootloader)
{
    LastReply = {};
    const QString expected = AsciiUpper(modul.BootloaderIdentifier);
    const QDeadlineTimer giveUp =
        S.ConnectTimeoutMs > 0 ? QDeadlineTimer(S.ConnectTimeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    const Activity before = S.Now;
    bool prompted = false;
    S.ForeignBootloader.clear();
    QString toldForeign;
    int countdown = kPromptAfterAttempts;
    bool accepted = false;
    // Set by a failed attempt: its reply, or the rest of it, may still come
    // behind the one we accept.
    bool retried = false;
    int failed = 0;
    PortAway = false;
    // With auto-reset the board is reset before the first request and again
    // wherever the prompt would ask the user to press its reset button.
    const bool autoReset = S.AutoReset != ResetLine::None && S.AutoReset != ResetLine::Touch1200;
    if (autoReset)
        L->PulseReset(S.AutoReset, kResetPulseMs);
    if (S.AutoReset == ResetLine::Touch1200)
        TouchAt1200();
    for (;;) {
        // One attempt is a request and ~70 ms for its reply. An adapter that
        // holds the reply's last bytes (a USB latency timer) can make it later
        // than the 20 ms the read waits, so the rest of the cycle still
        // collects it; what is left over is discarded before the next request.
        const auto cycleEnd = L->Now() + std::chrono::milliseconds(kIdentifyTimeout + kConnectSleep);
        bool cutShort = false;
        const bool portThere = PortOpenOrBack();
        if (portThere) {
            L->DiscardInput();
            IdentifyResult result = Identify(expected, 0);
            cutShort = IdentifyReceived >= 0;
            if (cutShort && CollectLateReply(L->MillisecondsUntil(cycleEnd)) == kIdentifyReplySize)
                result = JudgeIdentifyReply(expected, 0);
            if (result == Accepted) {
                accepted = true;
                break;
            }
            LetLostPortGo();
        }
        if (anyBootloader && !LastReply.Identifier.isEmpty())
            break;
        retried = true;
        // Another board answers: the prompt says which, not only "press reset".
        if (Frontend.Prompt && S.ForeignBootloader != toldForeign) {
            toldForeign = S.ForeignBootloader;
            if (!toldForeign.isEmpty())
                Frontend.Prompt->otherBoard(ForeignBootloaderText(S));
        }
        if (countdown > 0) {
            if (countdown == 1 && Frontend.Prompt) {
                S.Now = Activity::ConnectPrompt;
                prompted = true;
                Frontend.Prompt->show();
            }
            --countdown;
        }
        if (autoReset && ++failed % kPromptAfterAttempts == 0)
            L->PulseReset(S.AutoReset, kResetPulseMs);
        // An attempt without a port keeps the cadence of one with a request.
        L->Pause(cutShort || !portThere ? L->MillisecondsUntil(cycleEnd) : kConnectSleep);
        if (S.Stop.requested() || giveUp.hasExpired())
            break;
    }
    if (accepted && retried)
        DrainStaleReplies();
    if (Frontend.Prompt)
        Frontend.Prompt->close();
    if (prompted)
        S.Now = before;
    return accepted;
}

// ---------------------------------------------------------------------------
// A port that goes away while connecting: a board with its own USB port
// leaves the bus at its reset (and at the 1200 bit/s touch), and a user may
// pull the adapter and plug it in again while the prompt is up. The port is
// closed at once, which frees its tty number for the device's return, and
// opened again by its name at every later attempt.

namespace {

constexpr char kPortAway[] = "port removed, waiting for it to come back";

// "/dev/ttyACM0", or "/dev/serial/by-id/usb-... (/dev/ttyACM1)" for a name
// that leads to another device.
QString PortText(const QString& name)
{
    const QString path = SerialPlatform::DevicePath(name);
    const QString device = QFileInfo(path).canonicalFilePath();
    return device.isEmpty() || device == path ? path : QStringLiteral("%1 (%2)").arg(path, device);
}

// True while `name` still leads to the device `identity` stands for.
bool SameDevice(const QString& name, const QString& identity)
{
    return SerialPlatform::DeviceIdentity(name) == identity;
}

}  // namespace

void tOstrelBootloader::LetLostPortGo()
{
    if (!L->Connected() || !L->LineLost())
        return;
    L->DropLostPort();
    SayPortAway();
}

void tOstrelBootloader::SayPortAway()
{
    PortAway = true;
    PortsWhenAway = S.AutoPort ? ListSerialPorts() : std::vector<SerialPortEntry>();
    S.Log.LogLine(fsNone, LogColor::Red, QLatin1String(kPortAway));
    S.Log.DebugMessage(fsBold, LogColor::Red, QLatin1String(kPortAway));
}

bool tOstrelBootloader::PortOpenOrBack()
{
    if (!PortAway)
        return true;
    const QString before = S.ComPortName;
    if (S.AutoPort)
        S.ComPortName = ReturningPortName(before, true, PortsWhenAway, ListSerialPorts());
    if (!L->ReopenPort()) {
        S.ComPortName = before;
        return false;
    }
    PortAway = false;
    const QString back = QStringLiteral("port came back as %1").arg(PortText(S.ComPortName));
    S.Log.LogLine(fsNone, LogColor::Black, back);
    S.Log.DebugMessage(fsBold, LogColor::Blue, back);
    return true;
}

// The 1200 bit/s touch. The board leaves the bus a moment later; the connect
// loop then waits for its port to come back. A board that stays (one already
// in its bootloader, or without a USB port of its own) is opened again as it is.
void tOstrelBootloader::TouchAt1200()
{
    const QString name = S.ComPortName;
    // The device behind the name now; the board's return brings another one.
    const QString touched = SerialPlatform::DeviceIdentity(name);
    L->ClosePort();
    if (!L->TouchAt1200()) {
        S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("1200 bit/s touch: %1 would not open").arg(PortText(name)));
    } else {
        S.Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("1200 bit/s touch on %1").arg(PortText(name)));
        const QDeadlineTimer limit(kTouchLeaveMs);
        while (!limit.hasExpired() && !S.Stop.requested()) {
            if (!SameDevice(name, touched)) {
                SayPortAway();
                return;
            }
            PlainSleep(kTouchPollMs);
        }
        S.Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("1200 bit/s touch: the port stayed"));
    }
    if (!L->OpenPort())
        SayPortAway();
}

tOstrelBootloader::IdentifyResult tOstrelBootloader::Identify(const QString& expectedIdentifier, int expectedVersion)
{
    IdentifyReceived = -1;
    if (!SendFrame(Wire::Byte(Command::Identify))) {
        S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Send Error"));
        return NoAnswer;
    }
    bool lineFailed = false;
    const int received = L->ReceiveUpTo(PageBuffer, kIdentifyReplySize, kIdentifyTimeout, lineFailed);
    if (received < kIdentifyReplySize) {
        S.Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("Receive Timeout"));
        if (!lineFailed && L->Connected())
            IdentifyReceived = received;
        return NoAnswer;
    }
    return JudgeIdentifyReply(expectedIdentifier, expectedVersion);
}

// Waits up to `timeout` for the rest of an identify reply that the 20 ms read
// cut short; returns how much of the reply is in then.
int tOstrelBootloader::CollectLateReply(int timeout)
{
    const int had = IdentifyReceived;
    if (timeout <= 0)
        return had;
    const auto start = L->Now();
    bool lineFailed = false;
    const int got = had + L->ReceiveUpTo(PageBuffer + had, kIdentifyReplySize - had, timeout, lineFailed);
    if (got == kIdentifyReplySize) {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(L->Now() - start);
        S.Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Reply complete %1 ms after the time-out").arg(late.count()));
    }
    return got;
}

// After a retry the accepted reply may answer an earlier request, with the
// reply of a later one still on its way; the next command must not read that
// as its acknowledgement. Waits until the line has been quiet for one
// attempt's cycle (at most a second) and drops what came.
void tOstrelBootloader::DrainStaleReplies()
{
    const auto limit = L->Now() + std::chrono::seconds(1);
    for (;;) {
        L->DiscardInput();
        if (L->Now() >= limit)
            return;
        bool lineFailed = false;
        uint8_t scrap = 0;
        const int wait = std::min(kIdentifyTimeout + kConnectSleep, L->MillisecondsUntil(limit));
        if (L->ReceiveUpTo(&scrap, 1, wait, lineFailed) == 0 || lineFailed)
            return;
    }
}

tOstrelBootloader::IdentifyResult tOstrelBootloader::JudgeIdentifyReply(const QString& expectedIdentifier,
                                                                         int expectedVersion)
{
    MessageLog& log = S.Log;
    const uint8_t* reply = PageBuffer;
    log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("a1"));
    if (reply[0] != 'D' || reply[1] != 'T') {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Device oder Protokoll nicht unterstützt"));
        return NoAnswer;
    }
    log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("a2"));
    log.DebugMessage(fsNone, LogColor::Blue, QString());
    log.DebugMessage(fsBold, LogColor::Blue, QStringLiteral("SYSTEM:"));
    const int version = reply[2];
    QString received;
    received.reserve(kIdentifierSize);
    for (int i = kIdentifierOffset; i < kIdentifierOffset + kIdentifierSize; ++i) {
        if (AllowedIdentifierChar(reply[i]))
            received += QLatin1Char(static_cast<char>(reply[i]));
    }
    log.DebugMessage(fsBold, LogColor::Blue, received);
    log.DebugMessage(fsBold, LogColor::Blue, expectedIdentifier);
    // Another board answers: the user is told (once the front end sees it)
    // instead of being asked for a reset forever.
    LastReply = {received.trimmed(), version};
    const QString answered = received.trimmed() + (version == expectedVersion ? QString() : QStringLiteral(" version %1").arg(version));
    if (!IdentifierMatches(expectedIdentifier, received)) {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Ident nicht gleich"));
        S.ForeignBootloader = answered;
        return NoAnswer;
    }
    log.DebugMessage(fsNone, LogColor::Blue, expectedIdentifier);
    if (version == expectedVersion) {
        log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Bootloader Version: %1").arg(version));
        return Accepted;
    }
    log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Bootloader: Version nicht unterstützt (%1)").arg(version));
    S.ForeignBootloader = answered;
    return WrongVersion;
}

bool tOstrelBootloader::IdentifierMatches(const QString& expected, const QString& received)
{
    if (received.size() < expected.size())
        return false;
    return QStringView(received).left(expected.size()) == expected;
}

bool tOstrelBootloader::StartApplication()
{
    if (!SendFrame(Wire::Byte(Command::StartApplication)))
        return false;
    uint8_t answer = 0;
    if (!L->ReceiveBlock(&answer, 1, kStartTimeout))
        return false;
    S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("APP: %1").arg(answer));
    return answer == kAck;
}

// ---------------------------------------------------------------------------
// Memory transfer commands: one table row per command, one page loop and one
// acknowledgement loop for all of them.

struct tOstrelBootloader::CommandTable {
    enum Action { Erase, Write, Verify };

    const char* Title = "";
    Action Kind = Write;
    // Flash geometry and "F" blocks, else EEPROM geometry and "E" blocks.
    bool Flash = true;
    // The third line of the geometry: rows or pages.
    const char* CountLine = "";
    // Erase: the frame and the time-out of each acknowledgement.
    Command EraseCommand = Command::EraseFlash;
    int AckTimeout = 0;
    // The EEPROM verify reads back every page, data or not.
    bool EveryPage = false;
    // A "Page Byte Address" line for every page with data.
    bool TracePage = false;
    // Flash pages need their write time between header and data.
    bool PauseBeforeData = false;
    // The line for a page that holds no data; null writes none.
    const char* SkippedLine = nullptr;
    // The EEPROM program dumps the first bytes of page 0.
    bool DumpFirstPage = false;
    // The trace line of a verify mismatch carries both bytes.
    bool MismatchValues = false;
    // Right after an erase: a data page of 0xFF only is not sent, and this
    // line says so in the trace.
    bool SkipBlank = false;
    const char* BlankLine = nullptr;
};

namespace {

using Table = tOstrelBootloader::CommandTable;

constexpr Table kEraseFlash{
    .Title = "Bootloader: Erase Flash",
    .Kind = Table::Erase,
    .CountLine = "Rows          : %1",
    .EraseCommand = Command::EraseFlash,
    .AckTimeout = 500,
};
constexpr Table kEraseEeprom{
    .Title = "Bootloader: Erase Eeprom",
    .Kind = Table::Erase,
    .Flash = false,
    .CountLine = "Eeprom Pages    : %1 Bytes",
    .EraseCommand = Command::EraseEeprom,
    .AckTimeout = 2000,
};
constexpr Table kProgramFlash{
    .Title = "Bootloader: Programm Flash",
    .Kind = Table::Write,
    .CountLine = "Pages          : %1",
    .TracePage = true,
    .PauseBeforeData = true,
    .SkippedLine = "Page Byte Address %1 (0x%2) skipped",
};
constexpr Table kVerifyFlash{
    .Title = "Bootloader: Verify Flash",
    .Kind = Table::Verify,
    .CountLine = "Pages          : %1",
    .TracePage = true,
};
constexpr Table kProgramEeprom{
    .Title = "Bootloader: Programm Eeprom",
    .Kind = Table::Write,
    .Flash = false,
    .CountLine = "Pages           : %1 Bytes",
    .TracePage = true,
    .SkippedLine = "Page Word Address %1 (0x%2) skipped",
    .DumpFirstPage = true,
};
constexpr Table kVerifyEeprom{
    .Title = "Bootloader: Verify Eeprom",
    .Kind = Table::Verify,
    .Flash = false,
    .CountLine = "Pages           : %1 Bytes",
    .EveryPage = true,
    .MismatchValues = true,
};

constexpr Table SkippingBlank(Table t, const char* line)
{
    t.SkipBlank = true;
    t.BlankLine = line;
    return t;
}

constexpr Table kProgramFlashSkippingBlank =
    SkippingBlank(kProgramFlash, "Page Byte Address %1 (0x%2) skipped as blank");
constexpr Table kProgramEepromSkippingBlank =
    SkippingBlank(kProgramEeprom, "Page Word Address %1 (0x%2) skipped as blank");

// The re-flash of changed rows: the frames of the program jobs, the read-back
// of the verify jobs.
constexpr Table kRewriteFlash{
    .Title = "Bootloader: Programm Flash, changed rows only",
    .Kind = Table::Write,
    .CountLine = "Pages          : %1",
    .TracePage = true,
    .PauseBeforeData = true,
};
constexpr Table kRewriteEeprom{
    .Title = "Bootloader: Programm Eeprom, changed pages only",
    .Kind = Table::Write,
    .Flash = false,
    .CountLine = "Pages           : %1 Bytes",
    .TracePage = true,
    .MismatchValues = true,
};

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
        const int lineCount = c.Kind == Table::Erase ? m.EraseRows() : m.ApplicationPages();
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

// Fetches the image's page at `address` into `buffer`; false (buffer
// untouched) when no line of the page holds data. A page past the image
// throws as a full fetch would.
bool FetchDataPage(const THexContainer& image, int address, int pageSize, int imageEnd, uint8_t* buffer)
{
    if (!image.rangeHasData(address, pageSize) && address + pageSize <= imageEnd)
        return false;
    return image.getBytesByAdress(buffer, pageSize, address);
}

// A page with data whose bytes are all 0xFF: what an erase left there. The
// fetch uses a scratch page, so a page that is sent is fetched as usual.
bool BlankDataPage(const THexContainer& image, int address, int pageSize, int imageEnd)
{
    if (address + pageSize > imageEnd || !image.rangeHasData(address, pageSize))
        return false;
    uint8_t page[tOstrelBootloader::kPageBufferSize];
    image.getBytesByAdress(page, pageSize, address);
    return std::all_of(page, page + pageSize, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Sends "I", the command letter and, for block frames, the size and memory.
// Most callers do not examine a lost send: it shows as a missing answer.
bool tOstrelBootloader::SendFrame(uint8_t command, int size, uint8_t memory)
{
    Frame[0] = Wire::kLead;
    Frame[1] = command;
    int length = 2;
    if (memory != 0) {
        Frame[2] = static_cast<uint8_t>(size >> 8);
        Frame[3] = static_cast<uint8_t>(size);
        Frame[4] = memory;
        length = kCommandSize;
    }
    return L->SendBlock(Frame, length);
}

bool tOstrelBootloader::AddressExchange(int address)
{
    Frame[0] = Wire::kLead;
    Frame[1] = Wire::Byte(Command::SetAddress);
    Frame[2] = static_cast<uint8_t>(address >> 16);
    Frame[3] = static_cast<uint8_t>(address >> 8);
    Frame[4] = static_cast<uint8_t>(address);
    L->SendBlock(Frame, kCommandSize);
    uint8_t ack = 0;
    return L->ReceiveBlock(&ack, 1, kAddressTimeout) && ack == kAck;
}

bool tOstrelBootloader::RunErase(const CommandTable& c, const TMicroModul& m)
{
    OpenTrace(S.Log, c, m);
    const int steps = c.Flash ? m.EraseRows() : m.EepromSize;
    ProgressScope progress(Frontend.Progress, steps);
    SendFrame(Wire::Byte(c.EraseCommand));
    for (int step = 1; step <= steps; ++step) {
        uint8_t ack = 0;
        const bool ok = L->ReceiveBlock(&ack, 1, c.AckTimeout) && ack == kAck;
        progress.set(step);
        if (!ok)
            return false;
    }
    return true;
}

bool tOstrelBootloader::RunPages(const CommandTable& c, const TMicroModul& m, const THexContainer& image)
{
    MessageLog& log = S.Log;
    if (c.Kind == CommandTable::Verify)
        VerifyErrorText.clear();
    OpenTrace(log, c, m);
    const int pageSize = c.Flash ? m.FlashPageSize : m.EepromPageSize;
    const int pages = c.Flash ? m.ApplicationPages() : m.EepromPages();
    ProgressScope progress(Frontend.Progress, pages);
    if (pages > 0 && pageSize > kPageBufferSize)
        return false; // no target has such pages; the buffers would not hold one
    const int imageEnd = image.count() * 16;
    int address = c.Flash ? m.FlashStartAdress : 0;
    for (int page = 1; page <= pages; ++page) {
        if (c.SkipBlank && BlankDataPage(image, address, pageSize, imageEnd)) {
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Red,
                                 QString::fromLatin1(c.BlankLine).arg(Dec(address, 5), Hex(address, 5)));
            address += pageSize;
            progress.set(page);
            continue;
        }
        bool ok = AddressExchange(address);
        if (ok) {
            // Decide by the lines first; only pages that go over the wire are
            // converted. A range past the image throws as a full fetch would.
            bool hasData = image.rangeHasData(address, pageSize);
            if (hasData || c.EveryPage || address + pageSize > imageEnd)
                hasData = image.getBytesByAdress(ImageBuffer, pageSize, address);
            if (hasData || c.EveryPage) {
                if (c.TracePage && log.Debug)
                    log.DebugMessage(fsNone, LogColor::Red,
                                     QStringLiteral("Page Byte Address %1 (0x%2)").arg(Dec(address, 5), Hex(address, 5)));
                ok = c.Kind == CommandTable::Write ? WritePage(c, address, pageSize) : VerifyPage(c, address, pageSize);
            } else if (c.SkippedLine && log.Debug) {
                log.DebugMessage(fsNone, LogColor::Red,
                                 QString::fromLatin1(c.SkippedLine).arg(Dec(address, 5), Hex(address, 5)));
            }
        }
        address += pageSize;
        progress.set(page);
        if (!ok)
            return false;
    }
    return true;
}

// The write half of a page: header, data, acknowledgement. The page's bytes
// are in ImageBuffer.
bool tOstrelBootloader::WritePage(const CommandTable& c, int address, int pageSize)
{
    MessageLog& log = S.Log;
    const Wire::Memory memory = c.Flash ? Wire::Memory::Flash : Wire::Memory::Eeprom;
    SendFrame(Wire::Byte(Command::WriteBlock), pageSize, Wire::Byte(memory));
    if (c.DumpFirstPage && address == 0 && log.Debug) {
        for (int i = 0; i < 8; ++i)
            log.DebugMessage(fsNone, LogColor::Green, QStringLiteral("%1: %2 ").arg(Dec(i, 3), Hex(ImageBuffer[i], 2)));
    }
    if (c.PauseBeforeData)
        Delay(kFlashPagePause);
    L->SendBlock(ImageBuffer, pageSize);
    uint8_t ack = 0;
    return L->ReceiveBlock(&ack, 1, kBlockTimeout) && ack == kAck;
}

// The verify half of a page: read it back and compare it with ImageBuffer.
bool tOstrelBootloader::VerifyPage(const CommandTable& c, int address, int pageSize)
{
    MessageLog& log = S.Log;
    const Wire::Memory memory = c.Flash ? Wire::Memory::Flash : Wire::Memory::Eeprom;
    SendFrame(Wire::Byte(Command::ReadBlock), pageSize, Wire::Byte(memory));
    if (!L->ReceiveBlock(PageBuffer, pageSize, kBlockTimeout)) {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
        return false;
    }
    for (int i = 0; i < pageSize; ++i) {
        if (PageBuffer[i] == ImageBuffer[i])
            continue;
        const int at = address + i;
        if (c.MismatchValues)
            log.DebugMessage(fsNone, LogColor::Red,
                             QStringLiteral("Verify Error Address %1: 0x%2  read:0x%3")
                                 .arg(Dec(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2)));
        else
            log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Verify Error Address %1").arg(Dec(at, 5)));
        VerifyErrorText = QStringLiteral("Address %1: buffer value: 0x%2, read value: 0x%3")
                              .arg(Dec(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2));
        return false;
    }
    return true;
}

// Sends the read-block frame and takes the page into PageBuffer.
bool tOstrelBootloader::ReadPage(const CommandTable& c, int pageSize)
{
    const Wire::Memory memory = c.Flash ? Wire::Memory::Flash : Wire::Memory::Eeprom;
    SendFrame(Wire::Byte(Command::ReadBlock), pageSize, Wire::Byte(memory));
    if (L->ReceiveBlock(PageBuffer, pageSize, kBlockTimeout))
        return true;
    S.Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
    return false;
}

// Row by row: read the image's pages of the row until one differs; a row
// that differs gets all its image pages written in ascending order, then
// read back. Pages without data are neither read nor written, as in the
// program and verify jobs.
tOstrelBootloader::RewriteEnd tOstrelBootloader::RunChangedRows(const CommandTable& c, const TMicroModul& m,
                                                                 const THexContainer& image, RowCounts& counts)
{
    MessageLog& log = S.Log;
    VerifyErrorText.clear();
    counts = {};
    OpenTrace(log, c, m);
    const int pageSize = c.Flash ? m.FlashPageSize : m.EepromPageSize;
    const int pages = c.Flash ? m.ApplicationPages() : m.EepromPages();
    const int rowPages = c.Flash ? std::max(1, m.FlashRowPages) : 1;
    ProgressScope progress(Frontend.Progress, pages);
    if (pages > 0 && pageSize > kPageBufferSize)
        return RewriteEnd::WriteFailed;
    const int imageEnd = image.count() * 16;
    const int start = c.Flash ? m.FlashStartAdress : 0;
    const QString rowName = c.Flash ? QStringLiteral("Row") : QStringLiteral("Page");
    // The addresses of the row's pages that hold data.
    std::vector<int> dataPages;
    dataPages.reserve(static_cast<size_t>(rowPages));
    for (int first = 0; first < pages; first += rowPages) {
        const int rowAddress = start + first * pageSize;
        const int rowEnd = std::min(first + rowPages, pages);
        dataPages.clear();
        bool same = true;
        for (int page = first; page < rowEnd; ++page) {
            const int address = start + page * pageSize;
            if (!FetchDataPage(image, address, pageSize, imageEnd, ImageBuffer))
                continue;
            dataPages.push_back(address);
            if (!same)
                continue; // the row is written whole anyway
            if (!AddressExchange(address) || !ReadPage(c, pageSize))
                return RewriteEnd::VerifyFailed;
            same = std::equal(PageBuffer, PageBuffer + pageSize, ImageBuffer);
        }
        if (!dataPages.empty() && same) {
            ++counts.Unchanged;
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Blue,
                                 QStringLiteral("%1 Address %2 (0x%3) unchanged")
                                     .arg(rowName, Dec(rowAddress, 5), Hex(rowAddress, 5)));
        } else if (!dataPages.empty()) {
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Red,
                                 QStringLiteral("%1 Address %2 (0x%3) differs")
                                     .arg(rowName, Dec(rowAddress, 5), Hex(rowAddress, 5)));
            for (const int address : dataPages) {
                image.getBytesByAdress(ImageBuffer, pageSize, address);
                if (log.Debug)
                    log.DebugMessage(fsNone, LogColor::Red,
                                     QStringLiteral("Page Byte Address %1 (0x%2)").arg(Dec(address, 5), Hex(address, 5)));
                if (!AddressExchange(address) || !WritePage(c, address, pageSize))
                    return RewriteEnd::WriteFailed;
            }
            for (const int address : dataPages) {
                image.getBytesByAdress(ImageBuffer, pageSize, address);
                if (!AddressExchange(address) || !VerifyPage(c, address, pageSize))
                    return RewriteEnd::VerifyFailed;
            }
            ++counts.Written;
        }
        progress.set(rowEnd);
    }
    return RewriteEnd::Done;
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
    return RunPages(kProgramFlash, modul, image);
}

bool tOstrelBootloader::VerifyFlash(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyFlash, modul, image);
}

bool tOstrelBootloader::ProgramEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramEeprom, modul, image);
}

bool tOstrelBootloader::VerifyEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyEeprom, modul, image);
}

bool tOstrelBootloader::ReadFlash(const TMicroModul& modul, QByteArray& out)
{
    return RunRead(true, modul, out);
}

bool tOstrelBootloader::ReadEeprom(const TMicroModul& modul, QByteArray& out)
{
    return RunRead(false, modul, out);
}

bool tOstrelBootloader::RunRead(bool flash, const TMicroModul& m, QByteArray& out)
{
    MessageLog& log = S.Log;
    if (log.Debug) {
        log.DebugMessage(fsNone, LogColor::Black, QString());
        log.DebugMessage(fsNone, LogColor::Black,
                         flash ? QStringLiteral("Bootloader: Read Flash") : QStringLiteral("Bootloader: Read Eeprom"));
    }
    const int pageSize = flash ? m.FlashPageSize : m.EepromPageSize;
    const int pages = flash ? m.ApplicationPages() : m.EepromPages();
    out.clear();
    if (pages > 0 && pageSize > kPageBufferSize)
        return false;
    out.reserve(pages * pageSize);
    ProgressScope progress(Frontend.Progress, pages);
    const Wire::Memory memory = flash ? Wire::Memory::Flash : Wire::Memory::Eeprom;
    int address = flash ? m.FlashStartAdress : 0;
    for (int page = 1; page <= pages; ++page) {
        if (!AddressExchange(address))
            return false;
        SendFrame(Wire::Byte(Command::ReadBlock), pageSize, Wire::Byte(memory));
        if (!L->ReceiveBlock(PageBuffer, pageSize, kBlockTimeout)) {
            log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
            return false;
        }
        out.append(reinterpret_cast<const char*>(PageBuffer), pageSize);
        address += pageSize;
        progress.set(page);
    }
    return true;
}

bool tOstrelBootloader::ProgramFlashSkippingBlank(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramFlashSkippingBlank, modul, image);
}

bool tOstrelBootloader::ProgramEepromSkippingBlank(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramEepromSkippingBlank, modul, image);
}

tOstrelBootloader::RewriteEnd tOstrelBootloader::WriteChangedFlashRows(const TMicroModul& modul,
                                                                        const THexContainer& image, RowCounts& counts)
{
    return RunChangedRows(kRewriteFlash, modul, image, counts);
}

tOstrelBootloader::RewriteEnd tOstrelBootloader::WriteChangedEepromPages(const TMicroModul& modul,
                                                                          const THexContainer& image, RowCounts& counts)
{
    return RunChangedRows(kRewriteEeprom, modul, image, counts);
}
