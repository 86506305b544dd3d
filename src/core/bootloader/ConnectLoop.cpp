#include "bootloader/OstrelBootloader.h"

#include "StopToken.h"
#include "memory/MicroModul.h"
#include "jobs/MessageLog.h"

#include <algorithm>
#include <chrono>


// ---------------------------------------------------------------------------
// Bootloader connection

bool tOstrelBootloader::Connect(const TMicroModul& modul, bool anyBootloader)
{
    LastReply = {};
    const QString expected = ExpectedIdentifier(modul);
    // On the link's clock, as every other wait of the loop.
    const bool limited = Options.TimeoutMs > 0;
    const auto giveUp = L->Now() + std::chrono::milliseconds(std::max(Options.TimeoutMs, 0));
    const Activity before = Now;
    bool prompted = false;
    OtherBoard.clear();
    QString toldForeign;
    int countdown = kPromptAfterAttempts;
    bool accepted = false;
    // Set by a failed attempt: its reply, or the rest of it, may still come
    // behind the one we accept.
    bool retried = false;
    int failed = 0;
    PortAway = false;
    ResetCaused = false;
    ToldNoModemLines = false;
    // With auto-reset the board is reset before the first request and again
    // wherever the prompt would ask the user to press its reset button.
    const bool autoReset = Options.AutoReset != ResetLine::None && Options.AutoReset != ResetLine::Touch1200;
    if (autoReset)
        PulseResetLines();
    if (Options.AutoReset == ResetLine::Touch1200)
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
        if (Frontend.Prompt && OtherBoard != toldForeign) {
            toldForeign = OtherBoard;
            if (!toldForeign.isEmpty())
                Frontend.Prompt->otherBoard(OtherBoardText(L->PortName(), OtherBoard, modul.ModulName));
        }
        if (countdown > 0) {
            if (countdown == 1 && Frontend.Prompt) {
                Now = Activity::ConnectPrompt;
                prompted = true;
                Frontend.Prompt->show();
            }
            --countdown;
        }
        if (autoReset && ++failed % kPromptAfterAttempts == 0)
            PulseResetLines();
        // An attempt without a port keeps the cadence of one with a request.
        L->Pause(cutShort || !portThere ? L->MillisecondsUntil(cycleEnd) : kConnectSleep);
        if (Stop.requested() || (limited && L->Now() >= giveUp))
            break;
    }
    if (accepted && retried)
        DrainStaleReplies();
    if (Frontend.Prompt)
        Frontend.Prompt->close();
    if (prompted)
        Now = before;
    return accepted;
}

// ---------------------------------------------------------------------------
// A port that goes away while connecting: a board with its own USB port
// leaves the bus at its reset (and at the 1200 bit/s touch), and a user may
// pull the adapter and plug it in again while the prompt is up. The port is
// closed at once, which frees its tty number for the device's return, and
// opened again by its name at every later attempt. After a reset we caused
// ourselves the board is expected to go: that is said in the log's normal
// colour; a port that goes unasked is said in red.

namespace {

constexpr char kPortAway[] = "port removed, waiting for it to come back";
constexpr char kRestarting[] = "board restarting into its bootloader";

QString ResetLineName(ResetLine line)
{
    switch (line) {
    case ResetLine::Dtr:
        return QStringLiteral("DTR");
    case ResetLine::Rts:
        return QStringLiteral("RTS");
    default:
        return QStringLiteral("DTR/RTS");
    }
}

}  // namespace

void tOstrelBootloader::PulseResetLines()
{
    if (L->PulseReset(Options.AutoReset, kResetPulseMs)) {
        ResetCaused = true;
        ResetEnded = L->Now();
        return;
    }
    // A port that is away has no lines to pulse either; only an open one
    // without modem lines makes the choice useless.
    if (!L->Connected() || ToldNoModemLines)
        return;
    ToldNoModemLines = true;
    Log.LogLine(fsNone, LogColor::Black,
                QStringLiteral("Reset via %1: %2 has no modem lines, so the board is not reset; press its reset button")
                    .arg(ResetLineName(Options.AutoReset), L->PortText()));
}

void tOstrelBootloader::LetLostPortGo()
{
    if (!L->Connected() || !L->LineLost())
        return;
    L->LetLostPortGo();
    // A board with its own USB port leaves the bus within moments of its
    // reset; a loss later than that is not ours.
    SayPortAway(ResetCaused && L->Now() - ResetEnded <= std::chrono::milliseconds(kResetLeaveMs));
}

void tOstrelBootloader::SayPortAway(bool expected)
{
    PortAway = true;
    const QString text = QLatin1String(expected ? kRestarting : kPortAway);
    Log.LogLine(fsNone, expected ? LogColor::Black : LogColor::Red, text);
    Log.DebugMessage(fsBold, expected ? LogColor::Blue : LogColor::Red, text);
}

bool tOstrelBootloader::PortOpenOrBack()
{
    if (!PortAway)
        return true;
    if (!L->FindPortAgain())
        return false;
    PortAway = false;
    ResetCaused = false;
    const QString back = QStringLiteral("port came back as %1").arg(L->PortText());
    Log.LogLine(fsNone, LogColor::Black, back);
    Log.DebugMessage(fsBold, LogColor::Blue, back);
    return true;
}

// The 1200 bit/s touch. The board leaves the bus a moment later; the connect
// loop then waits for its port to come back. A board that stays (one already
// in its bootloader, or without a USB port of its own) is opened again as it is.
void tOstrelBootloader::TouchAt1200()
{
    const QString port = L->PortText();
    switch (L->TouchAt1200(Stop, kTouchLeaveMs, kTouchPollMs)) {
    case BootloaderLink::TouchEnd::NotOpened:
        Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("1200 bit/s touch: %1 would not open").arg(port));
        break;
    case BootloaderLink::TouchEnd::Left:
        Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("1200 bit/s touch on %1").arg(port));
        L->PortWentAway();
        SayPortAway(true);
        return;
    case BootloaderLink::TouchEnd::Stayed:
        Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("1200 bit/s touch on %1").arg(port));
        Log.DebugMessage(fsNone, LogColor::Blue, QStringLiteral("1200 bit/s touch: the port stayed"));
        Log.LogLine(fsNone, LogColor::Black,
                    QStringLiteral("1200 bit/s touch: the board on %1 did not leave the bus within %2 s (it is in its "
                                   "bootloader already, or has no USB port of its own)")
                        .arg(port)
                        .arg(kTouchLeaveMs / 1000));
        break;
    }
    if (!L->OpenPort()) {
        L->PortWentAway();
        SayPortAway(false);
    }
}
