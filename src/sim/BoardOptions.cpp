#include "BoardOptions.h"

#include "memory/MicroModul.h"

namespace {

// %1: the target table's last row.
const char kUsage[] =
    "Usage: kavrito-board --target NAME|ROW [options]\n"
    "\n"
    "Emulates the bootloader of a target board on a pseudo-terminal. The first\n"
    "line on standard output is the device path to use as the serial port (with\n"
    "--link, the link). Runs until SIGINT or SIGTERM; SIGUSR1 presses its reset\n"
    "button, SIGUSR2 pulls its USB cable and plugs it in again.\n"
    "\n"
    "Options:\n"
    "  --target NAME|ROW        target module name (any case) or row 0..%1\n"
    "  --pattern                start the memories with a non-0xFF pattern\n"
    "  --silent-attempts N      leave the first N identify requests unanswered\n"
    "  --identifier TEXT        report this identifier instead of the target's\n"
    "  --version N              report this bootloader version (default 0)\n"
    "  --fail-at FRAME:N[:drop] refuse (or with :drop, do not answer) the N-th\n"
    "                           frame of a kind; FRAME is S, E, N, U, A, B or g;\n"
    "                           repeatable\n"
    "  --short-reply            identify reply of 255 bytes only\n"
    "  --corrupt-read ADDRESS   flip the byte at ADDRESS in every read-back\n"
    "  --hangup-at FRAME:N      close the line when the N-th frame of a kind arrives\n"
    "  --realtime               pace bytes at 25000 bytes/s as the real wire\n"
    "  --late-identify MS[:N]   answer identify requests MS ms after they came\n"
    "                           (only the first N requests when N is given)\n"
    "  --adapter-latency MS     hold answers as a USB adapter's latency timer\n"
    "                           does: 62-byte packets pass at once, the rest\n"
    "                           waits for the next multiple of MS ms since the\n"
    "                           last packet went out\n"
    "  --wait-reset             stay in the application until a reset pulse\n"
    "                           (SIGUSR1; a pseudo-terminal carries no DTR/RTS)\n"
    "                           and leave the bootloader again on start-application\n"
    "  --link PATH              keep a symbolic link PATH to the board's current\n"
    "                           pseudo-terminal (a /dev/serial/by-id/ name): gone\n"
    "                           while the board is off the bus, back with it\n"
    "  --native-usb             a board with its own USB port: a reset takes it\n"
    "                           off the bus, and it comes back in its bootloader\n"
    "                           on a new pseudo-terminal\n"
    "  --touch-1200             start in the application (as --wait-reset) and\n"
    "                           leave it for the bootloader when the port is set\n"
    "                           to 1200 bit/s, off the bus and back on a new\n"
    "                           pseudo-terminal\n"
    "  --away MS                how long the board stays off the bus (default 500)\n"
    "  --app-output TEXT|pattern|flood\n"
    "                           an application that talks once started (which\n"
    "                           leaves the bootloader until a reset): after its\n"
    "                           greeting it prints TEXT as a line, numbered lines\n"
    "                           (pattern) or printable bytes with no line break\n"
    "                           at the full baud rate (flood); it echoes what it\n"
    "                           receives, sends garbage to a port at another\n"
    "                           speed, and loses what it sends while no one\n"
    "                           holds the port open\n"
    "  --app-baud N             the application's speed in bit/s (default 115200)\n"
    "  --app-interval-ms N      ms between lines of TEXT or pattern (default 100;\n"
    "                           0: back to back)\n"
    "  --app-setup-ms N         ms from the start to the greeting (default 2)\n"
    "  --app-seconds N          stop printing N seconds after the greeting\n"
    "  --app-bytes N            stop printing after N bytes following the greeting\n"
    "  --app-record FILE        write every byte the application sent to a client\n"
    "                           to FILE as it goes out\n"
    "  --dump-flash FILE        write the flash image to FILE at exit\n"
    "  --dump-eeprom FILE       write the EEPROM image to FILE at exit\n"
    "  --trace FILE             write one line per received frame to FILE at exit,\n"
    "                           then a line with the count of each kind of frame\n"
    "  --help                   show this text\n"
    "  --version                show the program version\n";

bool IsFrameLetter(const QString& s)
{
    return s.size() == 1 && QStringLiteral("SENUABg").contains(s.at(0));
}

bool ParseCount(const QString& text, int& out, int minimum)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < minimum)
        return false;
    out = v;
    return true;
}

bool ParseAddress(const QString& text, int& out)
{
    bool ok = false;
    qlonglong v = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (!ok || v < 0 || v > 0xFFFFFF)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseBytes(const QString& text, qint64& out)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < 1)
        return false;
    out = v;
    return true;
}

bool Fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

}  // namespace

QByteArray BoardUsage()
{
    return QString::fromLatin1(kUsage).arg(kModulCount - 1).toLatin1();
}

bool ParseBoardCommandLine(const QStringList& args, BoardCommandLine& out, QString* error)
{
    BoardCommandLine r;
    QString appOption;  // the last option that means something only with --app-output
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&](QString& v) {
            if (i + 1 >= args.size())
                return false;
            v = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            r.Help = true;
        } else if (a == QLatin1String("--version")) {
            // "--version" alone shows the program version; "--version N" sets
            // the bootloader version the board reports.
            if (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1String("--"))) {
                if (!ParseCount(args.at(++i), r.Options.Version, 0) || r.Options.Version > 255)
                    return Fail(error, QStringLiteral("--version: not a version number 0..255: %1").arg(args.at(i)));
            } else {
                r.ShowVersion = true;
            }
        } else if (a == QLatin1String("--target")) {
            if (!value(v))
                return Fail(error, QStringLiteral("--target needs a module name or row"));
            const int row = FindModulRow(v);
            if (row < 0)
                return Fail(error, QStringLiteral("--target: unknown target: %1").arg(v));
            r.Options.TargetRow = row;
            r.TargetGiven = true;
        } else if (a == QLatin1String("--pattern")) {
            r.Options.PatternFill = true;
        } else if (a == QLatin1String("--silent-attempts")) {
            if (!value(v) || !ParseCount(v, r.Options.SilentAttempts, 0))
                return Fail(error, QStringLiteral("--silent-attempts needs a count"));
        } else if (a == QLatin1String("--identifier")) {
            if (!value(v))
                return Fail(error, QStringLiteral("--identifier needs a text"));
            r.Options.Identifier = v.toLatin1();
            if (r.Options.Identifier.isEmpty())
                return Fail(error, QStringLiteral("--identifier needs a text"));
        } else if (a == QLatin1String("--fail-at")) {
            if (!value(v))
                return Fail(error, QStringLiteral("--fail-at needs FRAME:N[:drop]"));
            const QStringList parts = v.split(QLatin1Char(':'));
            FrameFault f;
            if (parts.size() < 2 || parts.size() > 3 || !IsFrameLetter(parts.at(0)) || !ParseCount(parts.at(1), f.N, 1)
                || (parts.size() == 3 && parts.at(2) != QLatin1String("drop")))
                return Fail(error, QStringLiteral("--fail-at: expected FRAME:N[:drop] with FRAME one of S,E,N,U,A,B,g: %1").arg(v));
            f.Frame = parts.at(0).at(0).toLatin1();
            f.Drop = parts.size() == 3;
            r.Options.Faults.push_back(f);
        } else if (a == QLatin1String("--short-reply")) {
            r.Options.ShortReply = true;
        } else if (a == QLatin1String("--corrupt-read")) {
            if (!value(v) || !ParseAddress(v, r.Options.CorruptReadAddress))
                return Fail(error, QStringLiteral("--corrupt-read needs an address (decimal or 0x hex)"));
        } else if (a == QLatin1String("--hangup-at")) {
            if (!value(v))
                return Fail(error, QStringLiteral("--hangup-at needs FRAME:N"));
            const QStringList parts = v.split(QLatin1Char(':'));
            if (parts.size() != 2 || !IsFrameLetter(parts.at(0)) || !ParseCount(parts.at(1), r.Options.HangupN, 1))
                return Fail(error, QStringLiteral("--hangup-at: expected FRAME:N with FRAME one of S,E,N,U,A,B,g: %1").arg(v));
            r.Options.HangupFrame = parts.at(0).at(0).toLatin1();
        } else if (a == QLatin1String("--realtime")) {
            r.Options.Realtime = true;
        } else if (a == QLatin1String("--adapter-latency")) {
            if (!value(v) || !ParseCount(v, r.Options.AdapterLatencyMs, 1) || r.Options.AdapterLatencyMs > 255)
                return Fail(error, QStringLiteral("--adapter-latency needs milliseconds 1..255"));
        } else if (a == QLatin1String("--wait-reset")) {
            r.Options.WaitForReset = true;
        } else if (a == QLatin1String("--link")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--link needs a path"));
            r.Options.LinkPath = v;
        } else if (a == QLatin1String("--native-usb")) {
            r.Options.NativeUsb = true;
        } else if (a == QLatin1String("--touch-1200")) {
            r.Options.Touch1200 = true;
            r.Options.WaitForReset = true;
        } else if (a == QLatin1String("--away")) {
            if (!value(v) || !ParseCount(v, r.Options.AwayMs, 0))
                return Fail(error, QStringLiteral("--away needs milliseconds"));
        } else if (a == QLatin1String("--app-output")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--app-output needs a text, pattern or flood"));
            r.Options.AppOutput = v == QLatin1String("pattern") ? AppOutputKind::Pattern
                                  : v == QLatin1String("flood") ? AppOutputKind::Flood
                                                                 : AppOutputKind::Text;
            r.Options.AppText = r.Options.AppOutput == AppOutputKind::Text ? v.toUtf8() : QByteArray();
        } else if (a == QLatin1String("--app-baud")) {
            if (!value(v) || !ParseCount(v, r.Options.AppBaud, 1))
                return Fail(error, QStringLiteral("--app-baud needs a speed in bit/s above 0"));
            appOption = a;
        } else if (a == QLatin1String("--app-interval-ms")) {
            if (!value(v) || !ParseCount(v, r.Options.AppIntervalMs, 0))
                return Fail(error, QStringLiteral("--app-interval-ms needs milliseconds"));
            appOption = a;
        } else if (a == QLatin1String("--app-setup-ms")) {
            if (!value(v) || !ParseCount(v, r.Options.AppSetupMs, 0))
                return Fail(error, QStringLiteral("--app-setup-ms needs milliseconds"));
            appOption = a;
        } else if (a == QLatin1String("--app-seconds")) {
            if (!value(v) || !ParseCount(v, r.Options.AppSeconds, 1))
                return Fail(error, QStringLiteral("--app-seconds needs seconds above 0"));
            appOption = a;
        } else if (a == QLatin1String("--app-bytes")) {
            if (!value(v) || !ParseBytes(v, r.Options.AppBytes))
                return Fail(error, QStringLiteral("--app-bytes needs a count above 0"));
            appOption = a;
        } else if (a == QLatin1String("--app-record")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--app-record needs a file name"));
            r.Options.AppRecordPath = v;
            appOption = a;
        } else if (a == QLatin1String("--late-identify")) {
            if (!value(v))
                return Fail(error, QStringLiteral("--late-identify needs MS[:N]"));
            const QStringList parts = v.split(QLatin1Char(':'));
            if (parts.size() > 2 || !ParseCount(parts.at(0), r.Options.LateIdentifyMs, 1)
                || (parts.size() == 2 && !ParseCount(parts.at(1), r.Options.LateIdentifyCount, 1)))
                return Fail(error, QStringLiteral("--late-identify: expected MS[:N] with MS and N above 0: %1").arg(v));
        } else if (a == QLatin1String("--dump-flash")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--dump-flash needs a file name"));
            r.DumpFlash = v;
        } else if (a == QLatin1String("--dump-eeprom")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--dump-eeprom needs a file name"));
            r.DumpEeprom = v;
        } else if (a == QLatin1String("--trace")) {
            if (!value(v) || v.isEmpty())
                return Fail(error, QStringLiteral("--trace needs a file name"));
            r.Trace = v;
        } else {
            return Fail(error, QStringLiteral("unknown option: %1").arg(a));
        }
    }
    if (!r.TargetGiven && !r.Help && !r.ShowVersion)
        return Fail(error, QStringLiteral("--target is required"));
    if (!appOption.isEmpty() && r.Options.AppOutput == AppOutputKind::None)
        return Fail(error, QStringLiteral("%1 needs --app-output").arg(appOption));
    out = r;
    return true;
}

bool ParseBoardOptions(const QStringList& args, BoardOptions& out, QString* error)
{
    BoardCommandLine line;
    if (!ParseBoardCommandLine(args, line, error))
        return false;
    out = line.Options;
    return true;
}
