// What a serial monitor costs while a board floods it, and whether it loses
// anything: a writer thread on the master end of a pseudo-terminal plays the
// board's UART, paced to the line speed (bytes due every millisecond), and a
// SerialMonitor reads the other end with a log file, its batches turned into
// text on the main thread as a window would.
//
//   monitor_flood [--seconds N] [--baud B] [--lines] [--hex]
//
// Default: 60 s of printable bytes without a line break at 2000000 bit/s
// (200000 bytes/s). --lines: "println" lines instead. Prints the bytes sent,
// shown and logged, the bytes lost (the log file against what was sent, byte
// for byte), the CPU of the monitor (the whole process less the writer
// thread) in % of one core, batches per second, and the resident memory at
// 5 s and at the end.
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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int baud = 2000000;
    bool lines = false;
    bool hex = false;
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
        else {
            std::fprintf(stderr, "usage: monitor_flood [--seconds N] [--baud B] [--lines] [--hex]\n");
            return 2;
        }
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    const QString path = QString::fromLocal8Bit(::ptsname(master));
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
    qint64 draining = -1; // the bytes sent, once the writer stopped
    QObject::connect(&monitor, &SerialMonitor::batch, &app, [&](const MonitorBatch& b) {
        ++batches;
        shownBytes = std::accumulate(b.Chunks.begin(), b.Chunks.end(), shownBytes,
                                     [](qint64 n, const MonitorChunk& c) { return n + c.Bytes.size(); });
        if (draining >= 0 && shownBytes >= draining)
            app.quit();
        shownChars += text.add(b).size();
        for (const MonitorBatch::PlacedNote& n : b.Notes)
            std::fprintf(stderr, "note: %s\n", qPrintable(n.Note.Text));
    });
    bool connected = false;
    QObject::connect(&monitor, &SerialMonitor::statusChanged, &app, [&](const MonitorStatus& st) {
        connected = st.State == MonitorState::Connected;
    });
    monitor.start();
    QElapsedTimer waiting;
    waiting.start();
    while (!connected && waiting.elapsed() < 10000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!connected) {
        std::fprintf(stderr, "the monitor did not open %s\n", qPrintable(path));
        return 1;
    }

    Writer writer;
    writer.Master = master;
    writer.BytesPerSecond = baud / 10;
    writer.Out.Lines = lines;
    const double cpuStart = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    std::thread thread([&] { writer.run(); });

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
    writer.Stop.store(true);
    thread.join();
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const qint64 sent = writer.Sent.load();
    // What is still on its way.
    draining = sent;
    if (shownBytes < sent) {
        end.start(5000);
        app.exec();
    }
    const double cpu = ProcessCpuSeconds() - cpuStart - writer.CpuSeconds;
    const double rssEnd = ResidentMiB();
    monitor.stop();

    QFile log(s.LogFile);
    log.open(QIODevice::ReadOnly);
    const QByteArray logged = log.readAll();
    qint64 differ = 0;
    for (qint64 i = 0; i < std::min<qint64>(logged.size(), sent); ++i)
        differ += logged[i] != writer.Out.at(i) ? 1 : 0;
    std::printf("monitor at %d bit/s, %s%s, %.1f s\n", baud, lines ? "println lines" : "flood without line breaks",
                hex ? ", hex" : "", wall);
    std::printf("  sent %lld bytes (%.0f bytes/s), shown %lld, logged %lld\n", static_cast<long long>(sent),
                static_cast<double>(sent) / wall, static_cast<long long>(shownBytes),
                static_cast<long long>(logged.size()));
    std::printf("  lost %lld bytes, %lld differ, writer waited for the reader %lld times\n",
                static_cast<long long>(sent - logged.size()), static_cast<long long>(differ),
                static_cast<long long>(writer.Refused.load()));
    std::printf("  CPU %.1f%% of one core (monitor and its text), %.1f batches/s, %lld characters shown\n",
                100.0 * cpu / wall, static_cast<double>(batches) / wall, static_cast<long long>(shownChars));
    std::printf("  resident memory %.1f MiB at 5 s, %.1f MiB at the end\n", rss5, rssEnd);
    ::close(master);
    return sent == logged.size() && differ == 0 ? 0 : 1;
}
