// kavrito-board: the virtual board as a program. Prints the port name, then
// serves until SIGINT or SIGTERM; SIGUSR1 resets the board, SIGUSR2 pulls its
// USB cable and plugs it in again. At exit it writes the dumps and the trace
// asked for, and with an application what that sent.

#include "BoardOptions.h"
#include "Version.h"
#include "VirtualBoard.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <numeric>
#include <cstdio>

#include <pthread.h>

namespace {

bool WriteBinary(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        std::fprintf(stderr, "kavrito-board: cannot write %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    BoardCommandLine line;
    QString error;
    if (!ParseBoardCommandLine(args, line, &error)) {
        std::fprintf(stderr, "kavrito-board: %s\n\n%s", qPrintable(error), BoardUsage().constData());
        return 2;
    }
    if (line.Help) {
        std::fputs(BoardUsage().constData(), stdout);
        return 0;
    }
    if (line.ShowVersion) {
        std::printf("kavrito-board %s\n", kavrito::kVersionString);
        return 0;
    }

    // Block the stop signals before the serving thread exists, so that only
    // sigwait below ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGUSR1 is the reset button, SIGUSR2 the USB cable.
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    VirtualBoard board(line.Options);
    if (!board.start(&error)) {
        std::fprintf(stderr, "kavrito-board: %s\n", qPrintable(error));
        return 1;
    }
    const TMicroModul& m = board.modul();
    std::printf("%s\n", qPrintable(board.portName()));
    std::fflush(stdout);
    std::fprintf(stderr,
                 "kavrito-board: %s (%s), flash %d bytes, application 0x%06X..0x%06X, page %d, EEPROM %d bytes, "
                 "page %d%s%s\n",
                 qPrintable(m.ModulName), qPrintable(m.MicrocontrollerName), m.FlashSize, m.FlashStartAdress,
                 m.FlashEndAdress, m.FlashPageSize, m.EepromSize, m.EepromPageSize,
                 line.Options.Realtime ? ", paced at 25000 bytes/s" : "",
                 line.Options.AdapterLatencyMs > 0
                     ? qPrintable(QStringLiteral(", adapter latency %1 ms").arg(line.Options.AdapterLatencyMs))
                     : "");

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0 || signal == SIGUSR1 || signal == SIGUSR2) {
        if (signal == SIGUSR1)
            board.pulseReset();
        if (signal == SIGUSR2)
            board.replug();
        signal = 0;
    }
    board.stop();

    bool ok = true;
    if (line.Options.AppOutput != AppOutputKind::None) {
        std::fprintf(stderr,
                     "kavrito-board: the application sent %lld bytes to a client; %lld went out with no client on "
                     "the port, %lld overran the client's buffer\n",
                     static_cast<long long>(board.appBytesSent()), static_cast<long long>(board.appBytesDropped()),
                     static_cast<long long>(board.appBytesOverrun()));
        // A record that fell short (a full disk) must not pass for the whole.
        if (!line.Options.AppRecordPath.isEmpty() && QFileInfo(line.Options.AppRecordPath).size() != board.appBytesSent()) {
            std::fprintf(stderr, "kavrito-board: %s holds less than the application sent\n",
                         qPrintable(line.Options.AppRecordPath));
            ok = false;
        }
    }
    if (!line.DumpFlash.isEmpty())
        ok = WriteBinary(line.DumpFlash, board.flash()) && ok;
    if (!line.DumpEeprom.isEmpty())
        ok = WriteBinary(line.DumpEeprom, board.eeprom()) && ok;
    if (!line.Trace.isEmpty()) {
        const std::vector<ReceivedFrame> frames = board.frames();
        QByteArray text = std::accumulate(frames.begin(), frames.end(), QByteArray(),
                                          [](QByteArray t, const ReceivedFrame& f) {
                                              t += FormatFrameTrace(f);
                                              t += '\n';
                                              return t;
                                          });
        text += FormatFrameCounts(frames) + '\n';
        ok = WriteBinary(line.Trace, text) && ok;
    }
    return ok ? 0 : 1;
}
