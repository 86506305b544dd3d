/*
 * Writes the hints that follow a failed connection and later finds, in the same kind of
 * transcript, the line that tells how a job ended. ShowConnectSuggestions logs the headline, picks
 * the local or the network hints by the outcome's port, and closes with the port problem and the
 * other board when these are known. The hint functions reach the log only through the two
 * callbacks they are handed. JobResultLine works on the finished lines and relies on the headline
 * to see where the hints begin.
 */
#include "jobs/ConnectSuggestions.h"

#include "bootloader/NetworkPortName.h"
#include "bootloader/OstrelBootloader.h"
#include "jobs/MessageLog.h"

#include <functional>

namespace {

// Written by ShowConnectSuggestions and searched for by JobResultLine as a whole line, so it has
// to be logged alone, with nothing put before or after it.
const QString kCannotConnect = QStringLiteral("Can not connect to Bootloader!");

using Say = std::function<void(const QString&)>;
using Number = std::function<void(const char*)>;

// A board on this computer: the cable, the adapter, the port, the reset.
void LocalHints(const Say& black, const Number& number)
{
    number("(1) ");
    black(QStringLiteral("Connect target microcontroller board to USB"));
    black(QStringLiteral("If the bootloader of your board uses not the onboard USB connector interface, please connect "
                         "an external USB-Serial-Converter (USB-UART-Bridge) to the interface pins the bootloader is "
                         "using."));
    black(QString());
    number("(2) ");
    black(QStringLiteral("Select correct COM port!"));
    black(QStringLiteral("You have to connect your microcontroller board to USB, after that the COM port is available."));
    black(QString());
    number("(3) ");
    black(QStringLiteral("Start bootloader!"));
    black(QStringLiteral("Normally you can start the bootloader simply by pressing the reset button. "));
}

// A board behind a server on another machine (ser2net): the server, its
// configuration, the reset that the kind of port allows.
void NetworkHints(const NetworkPort& port, const Say& black, const Number& number)
{
    // A host with a colon is an IPv6 address and gets brackets, so "::1" is shown as "[::1]";
    // names and IPv4 addresses stay as they are.
    const QString host = port.Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(port.Host) : port.Host;
    number("(1) ");
    black(QStringLiteral("Check the server on %1").arg(host));
    black(QStringLiteral("The server that shares the board's serial port (ser2net) must be running on %1 and reachable "
                         "from this computer on port %2: the right address, no firewall in between, and the SSH "
                         "tunnel up when the port goes through one.")
              .arg(host)
              .arg(port.Port));
    black(QString());
    number("(2) ");
    black(QStringLiteral("Check the server's configuration"));
    black(QStringLiteral("Port %1 must be the port of an accepter (telnet(rfc2217) for rfc2217://, tcp for socket:// "
                         "and net:), and its connector must name the board's serial device at 250000n81. With "
                         "kickolduser, a client that still holds the port is pushed off; without it, this connection "
                         "is turned away while another one holds it.")
              .arg(port.Port));
    black(QString());
    number("(3) ");
    black(QStringLiteral("Start bootloader!"));
    black(port.How == NetworkPort::Kind::Rfc2217
              ? QStringLiteral("Press the board's reset button, or choose the DTR/RTS pulse or the 1200 bit/s touch: an "
                               "rfc2217:// port switches the lines over the network.")
              : QStringLiteral("Press the board's reset button: a plain TCP port (socket:// or net:) cannot reset the "
                               "board; an rfc2217:// port can."));
}

}  // namespace

void ShowConnectSuggestions(MessageLog& log, const JobOutcome& out, const QString& modulName)
{
    const Say black = [&](const QString& text) { log.LogLine(fsNone, LogColor::Black, text); };
    const Number number = [&](const char* text) { log.LogText(fsBold, LogColor::Black, QLatin1String(text), false); };
    black(QString());
    log.LogLine(fsNone, LogColor::Red, kCannotConnect);
    black(QString());
    black(QString());
    log.LogLine(fsBold, LogColor::Black, QStringLiteral("Suggestion:"));
    black(QString());
    NetworkPort network;
    QString notNetwork;
    // A name that looks like a network port but does not parse gets the local hints; the parser's
    // reason in notNetwork is not shown.
    if (IsNetworkPortName(out.Port) && ParseNetworkPort(out.Port, network, notNetwork))
        NetworkHints(network, black, number);
    else
        LocalHints(black, number);
    // Why the port did not open, when the link found out (busy, permission).
    if (!out.PortProblem.isEmpty())
        log.LogLine(fsNone, LogColor::Red, out.PortProblem);
    // Which board answered instead, when one did.
    const QString foreign = OtherBoardText(out.Port, out.OtherBoard, modulName);
    // The text is made into a sentence of its own here: first letter in upper case, full stop at
    // the end.
    if (!foreign.isEmpty())
        log.LogLine(fsNone, LogColor::Red, foreign.left(1).toUpper() + foreign.mid(1) + QLatin1Char('.'));
}

int JobResultLine(const QStringList& lines)
{
    // The first match counts, and it must equal the whole line. Without one, the search for the
    // result starts at the end of the transcript.
    const qsizetype suggestions = lines.indexOf(kCannotConnect);
    const qsizetype end = suggestions < 0 ? lines.size() : suggestions;
    qsizetype last = end - 1;
    // Blank lines are passed over, among them the one ShowConnectSuggestions logs just before its
    // headline.
    while (last >= 0 && lines[last].isEmpty())
        --last;
    // Index 0 is the heading. For heading, blank, headline the loop stops at 0 and the result is
    // 2; for heading, message, blank, headline it stops at 1, and the message is the result.
    if (suggestions >= 0 && last <= 0)
        return static_cast<int>(suggestions);
    return static_cast<int>(last);
}
