#include "bootloader/OstrelBootloader.h"

#include "jobs/MessageLog.h"
#include "memory/MicroModul.h"
#include "bootloader/WireProtocol.h"

#include <algorithm>
#include <chrono>

namespace {

using Wire::Command;
using Wire::kAck;

constexpr int kAddressTimeout = 1000;
constexpr int kStartTimeout = 2000;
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

}  // namespace

tOstrelBootloader::tOstrelBootloader(BootloaderLink& link, const ProtocolContext& context)
    : Frontend(context.Frontend), L(&link), Log(context.Log), Stop(context.Stop), Now(context.Now),
      Options(context.Connect)
{
}

tOstrelBootloader::~tOstrelBootloader() = default;

bool tOstrelBootloader::OpenPort()
{
    return L->OpenPort(Options.AutoReset);
}

void tOstrelBootloader::ClosePort()
{
    L->ClosePort();
}

bool tOstrelBootloader::Connected() const
{
    return L->Connected();
}

QString OtherBoardText(const QString& port, const QString& answered, const QString& expected)
{
    if (answered.isEmpty())
        return {};
    return QStringLiteral("a bootloader answers on %1 as %2, not as %3").arg(port, answered, expected);
}

tOstrelBootloader::IdentifyResult tOstrelBootloader::Identify(const QString& expectedIdentifier, int expectedVersion)
{
    IdentifyReceived = -1;
    if (!SendFrame(Wire::Byte(Command::Identify))) {
        Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Send Error"));
        return NoAnswer;
    }
    bool lineFailed = false;
    const int received = L->ReceiveUpTo(PageBuffer, kIdentifyReplySize, kIdentifyTimeout, lineFailed);
    if (received < kIdentifyReplySize) {
        Log.DebugMessage(fsBold, LogColor::Red, QStringLiteral("Receive Timeout"));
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
        Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Reply complete %1 ms after the time-out").arg(late.count()));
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
    MessageLog& log = Log;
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
    LastReply = {received.trimmed(), version, received};
    const QString answered = received.trimmed() + (version == expectedVersion ? QString() : QStringLiteral(" version %1").arg(version));
    if (!IdentifierMatches(expectedIdentifier, received)) {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Ident nicht gleich"));
        OtherBoard = answered;
        return NoAnswer;
    }
    log.DebugMessage(fsNone, LogColor::Blue, expectedIdentifier);
    if (version == expectedVersion) {
        log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("Bootloader Version: %1").arg(version));
        return Accepted;
    }
    log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Bootloader: Version nicht unterstützt (%1)").arg(version));
    OtherBoard = answered;
    return WrongVersion;
}

QString tOstrelBootloader::ExpectedIdentifier(const TMicroModul& modul)
{
    QString out = modul.BootloaderIdentifier;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return out;
}

bool tOstrelBootloader::Accepts(const TMicroModul& modul, const IdentifyReply& reply)
{
    return reply.Version == 0 && !reply.Received.isEmpty() && IdentifierMatches(ExpectedIdentifier(modul), reply.Received);
}

bool tOstrelBootloader::IdentifierMatches(const QString& expected, const QString& received)
{
    if (received.size() < expected.size())
        return false;
    return QStringView(received).left(expected.size()) == expected;
}

bool tOstrelBootloader::StartApplication()
{
    FailureCause.clear();
    if (!SendFrame(Wire::Byte(Command::StartApplication))) {
        FailureCause = L->LineLost() ? QStringLiteral("port removed") : QStringLiteral("the start was not sent");
        return false;
    }
    uint8_t answer = 0;
    if (!L->ReceiveBlock(&answer, 1, kStartTimeout)) {
        FailureCause = L->LineLost() ? QStringLiteral("port removed")
                                     : QStringLiteral("no answer to the start within %1 ms").arg(kStartTimeout);
        return false;
    }
    // The application sets up its UART only now: the speed changes before
    // anything else is done, so that its first byte is read at its speed.
    const int keepAt = Options.KeepLineAtBaud;
    const bool speedSet = answer == kAck && keepAt > 0 && L->SetLineSpeed(keepAt);
    Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("APP: %1").arg(answer));
    if (answer == kAck && keepAt > 0) {
        KeptLine = true;
        Log.DebugMessage(fsNone, LogColor::Blue,
                         speedSet ? QStringLiteral("The line stays open for the serial monitor at %1 bit/s").arg(keepAt)
                                  : QStringLiteral("The line stays open for the serial monitor; the port did not take "
                                                   "%1 bit/s")
                                        .arg(keepAt));
    }
    if (answer != kAck)
        FailureCause = QStringLiteral("the start was refused by the board (answer 0x%1)")
                           .arg(QString::asprintf("%.2X", static_cast<unsigned>(answer)));
    return answer == kAck;
}

bool tOstrelBootloader::TakeAck(int timeoutMs, const QString& where)
{
    uint8_t ack = 0;
    const QString prefix = where.isEmpty() ? QString() : where + QStringLiteral(": ");
    if (!L->ReceiveBlock(&ack, 1, timeoutMs)) {
        // A hang-up names the page it ended too.
        FailureCause = prefix + (L->LineLost() ? QStringLiteral("port removed")
                                               : QStringLiteral("no answer within %1 ms").arg(timeoutMs));
        return false;
    }
    if (ack == kAck)
        return true;
    FailureCause = prefix + QStringLiteral("refused by the board (answer 0x%1)")
                                .arg(QString::asprintf("%.2X", static_cast<unsigned>(ack)));
    return false;
}

bool tOstrelBootloader::TakePage(uint8_t* buffer, int count, int timeoutMs)
{
    if (L->ReceiveBlock(buffer, count, timeoutMs))
        return true;
    FailureCause = PageWhere() + (L->LineLost() ? QStringLiteral(": port removed")
                                                : QStringLiteral(": the page did not come within %1 ms").arg(timeoutMs));
    return false;
}

QString tOstrelBootloader::PageWhere() const
{
    return QStringLiteral("page 0x%1").arg(QString::asprintf("%.5X", static_cast<unsigned>(std::max(PageAddress, 0))));
}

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
    PageAddress = address;
    L->SendBlock(Frame, kCommandSize);
    return TakeAck(kAddressTimeout, PageWhere() + QStringLiteral(", its address"));
}
