// What a serial monitor costs while a board floods it, and whether it loses
// anything. The virtual board (in this process) runs its application at the
// line's speed: a link starts it ("IE", its acknowledgement, the switch to
// the application's speed) and hands the open line to a SerialMonitor, as a
// job does; the monitor reads with a log file, its batches turned into text
// on the main thread as a window would. --pty instead: a writer thread on the
// master end of a pseudo-terminal, paced to the line speed.
//
//   monitor_flood [--seconds N] [--baud B] [--lines] [--hex] [--pty]
//
// Default: 60 s of printable bytes without a line break at 2000000 bit/s
// (200000 bytes/s). --lines: numbered "println" lines back to back instead.
// Prints the bytes sent, shown and logged, the bytes lost (the log file
// against what was sent, byte for byte), the CPU of the monitor (the whole
// process less the board's or the writer's thread) in % of one core, batches
// per second, and the resident memory at 5 s and at the end.
#include "VirtualBoard.h"
#include "bootloader/SerialLink.h"
#include "jobs/MessageLog.h"
#include "monitor/MonitorText.h"
#include "monitor/SerialMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <numeric>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of thread `tid` of this process so far.
double TaskCpuSeconds(int tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ResidentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The board's output: byte `i` of it.
struct Output {
    bool Lines = false;
    QByteArray Line = "line 000000 the quick brown fox jumps over the lazy dog\r\n";
    char at(qint64 i) const
    {
        if (!Lines)
            return static_cast<char>('!' + i % 94);
        return Line[static_cast<qsizetype>(i % Line.size())];
    }
};

// Writes the output to `master` at `bytesPerSecond` until `stop`.
struct Writer {
    int Master = -1;
    qint64 BytesPerSecond = 0;
    Output Out;
    std::atomic<bool> Stop{false};
    std::atomic<qint64> Sent{0};
    std::atomic<qint64> Refused{0};
    double CpuSeconds = 0;

    void run()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        char buffer[65536];
        while (!Stop.load()) {
            const qint64 due = clock.nsecsElapsed() * BytesPerSecond / 1000000000 - sent;
            qint64 n = std::min<qint64>(due, sizeof buffer);
            for (qint64 i = 0; i < n; ++i)
                buffer[i] = Out.at(sent + i);
            while (n > 0) {
                const ssize_t w = ::write(Master, buffer, static_cast<size_t>(n));
                if (w > 0) {
                    sent += w;
                    std::memmove(buffer, buffer + w, static_cast<size_t>(n - w));
                    n -= w;
                    continue;
                }
                // The line is full: the reader fell behind, which a UART
                // would not wait for.
                ++Refused;
                pollfd p{Master, POLLOUT, 0};
                ::poll(&p, 1, 1);
                if (Stop.load())
                    break;
            }
            Sent.store(sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CpuSeconds = ThreadCpuSeconds();
    }
};

}  // namespace

// Starts the board's application as a job does at its end and hands the open
// line, at the application's speed, to `monitor`.
bool StartAndHandOver(const VirtualBoard& board, int baud, SerialMonitor& monitor)
{
    MessageLog quiet;
    auto link = std::make_unique<SerialLink>(board.devicePath(), quiet);
    const uint8_t start[2] = {'I', 'E'};
    uint8_t answer = 0;
    if (!link->OpenPort() || !link->SendBlock(start, 2) || !link->ReceiveBlock(&answer, 1, 2000) || answer != 0x0D)
        return false;
    if (!link->SetLineSpeed(baud))
        return false;
    monitor.takeOver(std::move(link), QStringLiteral("application started"));
    return true;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int baud = 2000000;
    bool lines = false;
    bool hex = false;
    bool pty = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--baud") && i + 1 < args.size())
            baud = args[++i].toInt();
        else if (args[i] == QLatin1String("--lines"))
            lines = true;
        else if (args[i] == QLatin1String("--hex"))
            hex = true;
        else if (args[i] == QLatin1String("--pty"))
            pty = true;
        else {
            std::fprintf(stderr, "usage: monitor_flood [--seconds N] [--baud B] [--lines] [--hex] [--pty]\n");
            return 2;
        }
    }

    // The source: the board's application, or a writer on a pseudo-terminal.
    std::unique_ptr<VirtualBoard> board;
    int master = -1;
    QString path;
    if (pty) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            std::perror("posix_openpt");
            return 1;
        }
        path = QString::fromLocal8Bit(::ptsname(master));
    } else {
        BoardOptions o;
        o.AppOutput = lines ? AppOutputKind::Pattern : AppOutputKind::Flood;
        o.AppBaud = baud;
        o.AppIntervalMs = 0;
        o.AppSeconds = seconds;
        board = std::make_unique<VirtualBoard>(o);
        QString error;
        if (!board->start(&error)) {
            std::fprintf(stderr, "the virtual board did not start: %s\n", qPrintable(error));
            return 1;
        }
        path = board->devicePath();
    }

    QTemporaryDir dir;
    MonitorSettings s;
    s.Baud = baud;
    s.Hex = hex;
    s.LogFile = dir.filePath(QStringLiteral("monitor.log"));
    SerialMonitor monitor(path, s);
    MonitorText text(s);
    qint64 shownBytes = 0;
    qint64 shownChars = 0;
    qint64 batches = 0;
    qint64 draining = -1; // the bytes sent, once the source stopped
    QObject::connect(&monitor, &SerialMonitor::batch, &app, [&](const MonitorBatch& b) {
        ++batches;
        shownBytes = std::accumulate(b.Chunks.begin(), b.Chunks.end(), shownBytes,
                                     [](qint64 n, const MonitorChunk& c) { return n + c.Bytes.size(); });
        if (draining >= 0 && shownBytes >= draining)
            app.quit();
        shownChars += text.add(b).size();
        for (const MonitorBatch::PlacedNote& n : b.Notes) {
            if (n.Note.Problem)
                std::fprintf(stderr, "monitor: %s\n", qPrintable(n.Note.Text));
        }
    });
    bool connected = false;
    QObject::connect(&monitor, &SerialMonitor::statusChanged, &app, [&](const MonitorStatus& st) {
        connected = st.State == MonitorState::Connected;
    });

    Writer writer;
    std::thread thread;
    const double cpuStart = ProcessCpuSeconds();
    const double boardCpuStart = board ? TaskCpuSeconds(board->threadId()) : 0;
    QElapsedTimer clock;
    clock.start();
    if (pty) {
        monitor.start();
        while (!connected && clock.elapsed() < 10000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        writer.Master = master;
        writer.BytesPerSecond = baud / 10;
        writer.Out.Lines = lines;
        thread = std::thread([&] { writer.run(); });
    } else if (!StartAndHandOver(*board, baud, monitor)) {
        std::fprintf(stderr, "the board's application did not start on %s\n", qPrintable(path));
        return 1;
    }

    double rss5 = 0;
    QTimer at5;
    at5.setSingleShot(true);
    at5.setTimerType(Qt::PreciseTimer);
    QObject::connect(&at5, &QTimer::timeout, &app, [&] { rss5 = ResidentMiB(); });
    at5.start(5000);
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &app, &QCoreApplication::quit);
    end.start(seconds * 1000);
    app.exec();
    if (pty) {
        writer.Stop.store(true);
        thread.join();
    } else {
        QElapsedTimer finishing;
        finishing.start();
        while (!board->appFinished() && finishing.elapsed() < 5000)
            app.processEvents(QEventLoop::AllEvents, 10);
    }
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const qint64 sent = pty ? writer.Sent.load() : board->appBytesSent();
    // What is still on its way.
    draining = sent;
    if (shownBytes < sent) {
        end.start(5000);
        app.exec();
    }
    const double source = pty ? writer.CpuSeconds : TaskCpuSeconds(board->threadId()) - boardCpuStart;
    const double cpu = ProcessCpuSeconds() - cpuStart - source;
    const double rssEnd = ResidentMiB();
    monitor.stop();

    QFile log(s.LogFile);
    log.open(QIODevice::ReadOnly);
    const QByteArray logged = log.readAll();
    const QByteArray expected = pty ? QByteArray() : board->appSent();
    qint64 differ = 0;
    for (qint64 i = 0; i < std::min<qint64>(logged.size(), sent); ++i)
        differ += logged[i] != (pty ? writer.Out.at(i) : expected[i]) ? 1 : 0;
    std::printf("monitor at %d bit/s, %s%s, from %s, %.1f s\n", baud,
                lines ? "println lines" : "flood without line breaks", hex ? ", hex" : "",
                pty ? "a writer on a pseudo-terminal" : "the virtual board's application", wall);
    std::printf("  sent %lld bytes (%.0f bytes/s), shown %lld, logged %lld\n", static_cast<long long>(sent),
                static_cast<double>(sent) / wall, static_cast<long long>(shownBytes),
                static_cast<long long>(logged.size()));
    if (pty)
        std::printf("  lost %lld bytes, %lld differ, the writer waited for the reader %lld times\n",
                    static_cast<long long>(sent - logged.size()), static_cast<long long>(differ),
                    static_cast<long long>(writer.Refused.load()));
    else
        std::printf("  lost %lld bytes, %lld differ; the board lost %lld to a full line, %lld to a closed port\n",
                    static_cast<long long>(sent - logged.size()), static_cast<long long>(differ),
                    static_cast<long long>(board->appBytesOverrun()), static_cast<long long>(board->appBytesDropped()));
    std::printf("  CPU %.1f%% of one core (monitor and its text), %.1f batches/s, %lld characters shown\n",
                100.0 * cpu / wall, static_cast<double>(batches) / wall, static_cast<long long>(shownChars));
    std::printf("  resident memory %.1f MiB at 5 s, %.1f MiB at the end", rss5, rssEnd);
    if (board)
        std::printf(" (%.1f MiB of it the board's record of what it sent)",
                    static_cast<double>(expected.size()) / (1024.0 * 1024.0));
    std::printf("\n");
    const bool lossless = sent == logged.size() && differ == 0 &&
                          (pty || (board->appBytesOverrun() == 0 && board->appBytesDropped() == 0));
    if (master >= 0)
        ::close(master);
    return lossless ? 0 : 1;
}
