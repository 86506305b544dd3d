// What the serial monitor's window costs while a board floods it, shown
// offscreen while keys are typed into its send line (one every 30 ms).
//
// The window alone: batches as the monitor's thread hands them over (one
// per 50 ms) go into the real monitor window. The whole program: kavrito-board
// runs its application in a process of its own; the window programs it with
// "Monitor after programming" on, and its monitor reads the line the job
// hands over, logging every byte; the log is then held against what the
// board recorded it sent.
//
// Reported per kind of output: the event loop's longest stall (how late a
// 10 ms timer fired), the process's CPU share (the window's thread and the
// monitor's), the resident memory after 5 s and at the end, and for the
// whole program the bytes the log lacks against the board's record.
//
//   DURATION=60 bench_monitorview           (seconds per kind; default 20)
//   KINDS=flood,hex bench_monitorview       (default: all)
#include "MainWindow.h"
#include "MonitorView.h"
#include "MonitorWindow.h"

#include "app/Settings.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include <sys/resource.h>

namespace {

enum class Lines { None, Long, Short };

struct Kind {
    const char* Name;
    int BytesPerSecond;
    Lines Breaks;
    bool Hex;
    bool Timestamps;
    // The whole program against kavrito-board's application at this speed;
    // 0: batches made here.
    int BoardBaud = 0;
};

// 2000000 bit/s is 200000 bytes/s with 8N1; 115200 bit/s is 11520.
const Kind kKinds[] = {
    {"flood", 200000, Lines::None, false, false},
    {"lines", 200000, Lines::Long, false, false},
    {"lines-timestamps", 200000, Lines::Long, false, true},
    {"short-lines", 200000, Lines::Short, false, false},
    {"hex", 200000, Lines::None, true, false},
    {"println-115200", 11520, Lines::Long, false, false},
    {"board-flood-2000000", 200000, Lines::None, false, false, 2000000},
    {"board-println-115200", 11520, Lines::Long, false, false, 115200},
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ResidentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long pages = 0;
    long resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The board's output: printable text, with "line NNNNNN ..." lines, short
// "NNNNNN" lines or no line breaks at all.
class Output {
public:
    explicit Output(Lines breaks) : Breaks(breaks) {}
    QByteArray next(int bytes)
    {
        QByteArray out;
        out.reserve(bytes);
        while (out.size() < bytes) {
            if (Line.isEmpty()) {
                const QByteArray number = QByteArray::number(Number++).rightJustified(6, '0');
                switch (Breaks) {
                case Lines::Long:
                    Line = "line " + number + " the quick brown fox jumps over the lazy dog\r\n";
                    break;
                case Lines::Short:
                    Line = number + "\r\n";
                    break;
                case Lines::None:
                    Line = QByteArray(4096, '\0');
                    for (qsizetype i = 0; i < Line.size(); ++i)
                        Line[i] = static_cast<char>('!' + (Flood++ % 94));
                    break;
                }
            }
            const qsizetype take = std::min<qsizetype>(bytes - out.size(), Line.size());
            out += Line.left(take);
            Line.remove(0, take);
        }
        return out;
    }

private:
    Lines Breaks;
    QByteArray Line;
    int Number = 0;
    qint64 Flood = 0;
};

struct Figures {
    double LongestStallMs = 0;
    double CpuPercent = 0;
    double RssAt5s = 0;
    double RssAtEnd = 0;
    qint64 Bytes = 0;
    int Lines = 0;
    qint64 Lost = -1; // bytes the log lacks; -1: no board
};

// kavrito-board with its application at `kind`'s speed; its port, empty
// when it did not start.
QString StartBoard(QProcess& board, const Kind& kind, const QString& record)
{
#ifdef KAVRITO_BOARD_PATH
    QStringList args{QStringLiteral("--target"), QStringLiteral("0"), QStringLiteral("--app-baud"), QString::number(kind.BoardBaud), QStringLiteral("--app-record"), record};
    if (kind.Breaks == Lines::None)
        args << QStringLiteral("--app-output") << QStringLiteral("flood");
    else
        args << QStringLiteral("--app-output") << QStringLiteral("pattern") << QStringLiteral("--app-interval-ms")
             << QStringLiteral("0");
    board.start(QStringLiteral(KAVRITO_BOARD_PATH), args);
    if (!board.waitForStarted() || !board.waitForReadyRead(10000))
        return {};
    return QString::fromLocal8Bit(board.readLine()).trimmed();
#else
    static_cast<void>(board);
    static_cast<void>(kind);
    static_cast<void>(record);
    return {};
#endif
}

QByteArray WriteImage(const QString& config)
{
    QByteArray hex;
    for (int a = 0; a < 1024; a += 16) {
        QByteArray line = QString::asprintf(":10%04X00", a).toLatin1();
        uint8_t sum = static_cast<uint8_t>(16 + (a >> 8) + (a & 0xFF));
        for (int i = 0; i < 16; ++i) {
            line += "5A";
            sum = static_cast<uint8_t>(sum + 0x5A);
        }
        hex += line + QString::asprintf("%02X\r\n", static_cast<uint8_t>(-sum)).toLatin1();
    }
    hex += ":00000001FF\r\n";
    const QString path = QDir(config).filePath(QStringLiteral("app.hex"));
    QDir().mkpath(config);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(hex);
    return QFile::encodeName(path);
}

Figures Run(const Kind& kind, int seconds, const QString& config)
{
    QProcess board;
    const QString record = QDir(config).filePath(QStringLiteral("record.bin"));
    const QString log = QDir(config).filePath(QStringLiteral("monitor.log"));
    QString port;
    if (kind.BoardBaud > 0) {
        QDir().mkpath(config);
        port = StartBoard(board, kind, record);
        if (port.isEmpty()) {
            std::fprintf(stderr, "%s: kavrito-board did not start\n", kind.Name);
            return {};
        }
        // As a user leaves them: the monitor after programming at the
        // application's speed, logging.
        SettingsFile ini(nullptr, config);
        ini.WriteIniValue(QStringLiteral("SerialMonitor"), QStringLiteral("Baud"), kind.BoardBaud);
        ini.WriteIniValue(QStringLiteral("SerialMonitor"), QStringLiteral("MonitorAfterProgramming"), true);
        ini.WriteIniValue(QStringLiteral("SerialMonitor"), QStringLiteral("LogFile"), log);
        ini.WriteIniValue(QStringLiteral("ProgramOptions"), QStringLiteral("VerifyFlash_AfterProgramming"), false);
    }
    MainWindowOptions o;
    o.ConfigRoot = config;
    o.PortOverride = port;
    MainWindow w(o);
    w.show();
    MonitorWindow* m = w.monitorWindow();
    if (kind.BoardBaud > 0) {
        w.openDroppedFile(QFile::decodeName(WriteImage(config)));
        QEventLoop jobEnd;
        QObject::connect(&w.runner(), &JobRunner::finished, &jobEnd, &QEventLoop::quit);
        w.findChild<QPushButton*>(QStringLiteral("SpeedButton_A_FlashProgram"))->click();
        jobEnd.exec();
        QApplication::processEvents();
        if (!m->isVisible() || !m->monitor())
            std::fprintf(stderr, "%s: the monitor did not take the job's line\n", kind.Name);
    } else {
        m->open();
    }
    m->resize(900, 600);
    if (kind.Hex)
        m->findChild<QWidget*>(QStringLiteral("CheckBox_MonitorHex"))->setProperty("checked", true);
    if (kind.Timestamps)
        m->findChild<QWidget*>(QStringLiteral("CheckBox_MonitorTimestamps"))->setProperty("checked", true);
    QWidget* send = m->findChild<QWidget*>(QStringLiteral("Edit_MonitorSend"));
    send->setFocus();
    QApplication::processEvents();

    Figures f;
    Output output(kind.Breaks);
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = CpuSeconds();

    // The monitor's thread: one batch per 50 ms, in reads of up to 2 KiB
    // (the real one, against a board).
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(50);
    qint64 due = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const qint64 should = clock.elapsed() * kind.BytesPerSecond / 1000;
        MonitorBatch batch;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        while (due < should) {
            const int piece = static_cast<int>(std::min<qint64>(2048, should - due));
            batch.Chunks.push_back(MonitorChunk{now, output.next(piece), false});
            due += piece;
        }
        f.Bytes = due;
        m->showBatch(batch);
    });
    // A user typing: a key every 30 ms, the line emptied now and then.
    QTimer typing;
    typing.setInterval(30);
    int typed = 0;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        const bool erase = ++typed % 40 == 0;
        const int key = erase ? Qt::Key_Escape : Qt::Key_A + typed % 26;
        const QString text = erase ? QString() : QString(QChar('a' + typed % 26));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(send, &press);
        QCoreApplication::sendEvent(send, &release);
        if (erase)
            send->setProperty("text", QString());
    });
    // The stall: how late a 10 ms timer comes.
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QElapsedTimer sinceTick;
    sinceTick.start();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double late = static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 10.0;
        sinceTick.restart();
        f.LongestStallMs = std::max(f.LongestStallMs, late);
        if (f.RssAt5s == 0 && clock.elapsed() >= 5000)
            f.RssAt5s = ResidentMiB();
        if (clock.elapsed() >= qint64{seconds} * 1000)
            QCoreApplication::quit();
    });
    if (kind.BoardBaud == 0)
        feed.start();
    typing.start();
    probe.start();
    QApplication::exec();
    f.CpuPercent = (CpuSeconds() - cpuStart) * 100.0 / (static_cast<double>(clock.elapsed()) / 1000.0);
    f.RssAtEnd = ResidentMiB();
    f.Lines = m->view()->blockCount();
    if (kind.BoardBaud > 0) {
        // The board stops; what it sent last reaches the log before the
        // monitor ends.
        board.terminate();
        board.waitForFinished(10000);
        QEventLoop settle;
        QTimer settled;
        settled.setSingleShot(true);
        QObject::connect(&settled, &QTimer::timeout, &settle, &QEventLoop::quit);
        settled.start(500);
        settle.exec();
        m->close();
        QFile logged(log);
        QFile sent(record);
        if (logged.open(QIODevice::ReadOnly) && sent.open(QIODevice::ReadOnly)) {
            const QByteArray a = logged.readAll();
            const QByteArray b = sent.readAll();
            f.Bytes = b.size();
            f.Lost = b.startsWith(a) ? b.size() - a.size() : -2;
        }
    }
    w.close();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIntValue("DURATION") > 0 ? qEnvironmentVariableIntValue("DURATION") : 20;
    const QStringList only = qEnvironmentVariable("KINDS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QTemporaryDir dir;
    std::printf("%-21s %8s %10s %8s %10s %10s %9s %8s %6s\n", "output", "KB/s", "stall ms", "CPU %", "RSS 5s MB",
                "RSS end MB", "growth", "lines", "lost");
    int n = 0;
    for (const Kind& kind : kKinds) {
        if (!only.isEmpty() && !only.contains(QLatin1String(kind.Name)))
            continue;
        const Figures f = Run(kind, seconds, dir.filePath(QString::number(n++)));
        std::printf("%-21s %8.1f %10.1f %8.1f %10.1f %10.1f %9.1f %8d %6s\n", kind.Name,
                    static_cast<double>(f.Bytes) / seconds / 1000.0, f.LongestStallMs, f.CpuPercent, f.RssAt5s,
                    f.RssAtEnd, f.RssAtEnd - f.RssAt5s, f.Lines,
                    f.Lost == -1 ? "-" : f.Lost == -2 ? "differ" : qPrintable(QString::number(f.Lost)));
        std::fflush(stdout);
    }
    return 0;
}
