// What the window costs a job, and what a long debug log costs an entry.
//
// 1. Program all 1760 pages of the SAMD21 board (CORVEX-F) against the unpaced
//    virtual board, once through the real main window (log widgets, progress
//    bar, event processing) and once with recording sinks; report the
//    difference per page next to the page's wire time (76 bytes: 3.04 ms).
// 2. Append entries to a debug log that is empty and to one that already
//    holds 100000 entries.
#include "LogView.h"
#include "MainWindow.h"
#include "VirtualBoard.h"
#include "Widgets.h"

#include "jobs/ProgManager.h"
#include "memory/MemoryBuffers.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// CPU time of the calling (main) thread: what the window adds is work there.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
    double WallMs;
    double CpuMs;
};

QByteArray Record(int type, uint16_t address, const QByteArray& data)
{
    QByteArray line = QString::asprintf(":%02X%04X%02X", static_cast<int>(data.size()), address, type).toLatin1();
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    for (const char c : data) {
        line += QString::asprintf("%02X", static_cast<uint8_t>(c)).toLatin1();
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    return line + QString::asprintf("%02X\r\n", static_cast<uint8_t>(-sum)).toLatin1();
}

QString WriteImage(const QTemporaryDir& dir, int from, int to)
{
    QByteArray hex;
    int upper = -1;
    for (int a = from; a <= to; a += 16) {
        if (a >> 16 != upper) {
            upper = a >> 16;
            hex += Record(4, 0, QByteArray(1, static_cast<char>(upper >> 8)) + QByteArray(1, static_cast<char>(upper)));
        }
        QByteArray data(16, static_cast<char>(a / 16));
        hex += Record(0, static_cast<uint16_t>(a & 0xFFFF), data);
    }
    hex += Record(1, 0, {});
    const QString path = dir.filePath(QStringLiteral("full.hex"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(hex);
    return path;
}

Timing ProgramWithRecordingSinks(const QString& image, const QString& port)
{
    RecordingSink main;
    RecordingSink debug;
    Session s;
    s.Log.Main = &main;
    s.Log.Debug = &debug;
    SelectModul(s.CurrentModul, 5);
    s.ComPortName = port;
    s.FlashFile = image;
    s.Options.FlashVerify = false;
    LoadMemoryFiles(s, true, false);
    QElapsedTimer t;
    t.start();
    const double cpu = ThreadCpuMs();
    ProgramFlashJob(s, {});
    const Timing ms{static_cast<double>(t.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpu};
    if (!main.text().contains(QStringLiteral("was successful")))
        std::fprintf(stderr, "recording run failed:\n%s\n", qPrintable(main.text()));
    return ms;
}

Timing ProgramThroughTheWindow(const QString& image, const QString& port, const QString& config)
{
    MainWindowOptions o;
    o.ConfigRoot = config;
    o.PortOverride = port;
    MainWindow w(o);
    w.findChild<TargetComboBox*>(QStringLiteral("ComboBox_Target"))->setCurrentIndex(5);
    emit w.findChild<TargetComboBox*>(QStringLiteral("ComboBox_Target"))->activated(5);
    w.findChild<QCheckBox*>(QStringLiteral("CheckBox_A_FlashVerify"))->setChecked(false);
    w.openDroppedFile(image);
    w.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    const double cpu = ThreadCpuMs();
    // The job runs beside the window; what the window's thread spends is its
    // share: the transcript, the trace and the progress as they come in.
    QEventLoop jobEnd;
    QObject::connect(&w.runner(), &JobRunner::finished, &jobEnd, &QEventLoop::quit);
    w.findChild<QPushButton*>(QStringLiteral("SpeedButton_A_FlashProgram"))->click();
    jobEnd.exec();
    const Timing ms{static_cast<double>(t.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpu};
    if (!w.mainLog()->plainLog().contains(QStringLiteral("was successful")))
        std::fprintf(stderr, "window run failed:\n%s\n", qPrintable(w.mainLog()->plainLog()));
    return ms;
}

double AppendCostUs(LogView& log, int entries)
{
    MessageLog writers;
    writers.Debug = &log;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < entries; ++i)
        writers.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Page Byte Address %1 (0x%2)").arg(i).arg(i, 5, 16));
    log.flush();
    QCoreApplication::processEvents();
    return static_cast<double>(t.nsecsElapsed()) / 1e3 / entries;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TMicroModul m;
    SelectModul(m, 5);
    const QString image = WriteImage(dir, m.FlashStartAdress, m.FlashEndAdress);
    const int pages = m.ApplicationPages();

    BoardOptions options;
    options.TargetRow = 5;
    VirtualBoard board(options);
    if (!board.start()) {
        std::fprintf(stderr, "no virtual board\n");
        return 1;
    }
    // Alternating runs, the fastest of each kind: single runs on a shared
    // machine vary by more than the difference being measured.
    const int runs = qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 2;
    Timing core{1e18, 1e18};
    Timing window{1e18, 1e18};
    for (int i = 0; i < runs; ++i) {
        const Timing c = ProgramWithRecordingSinks(image, board.devicePath());
        const Timing w = ProgramThroughTheWindow(image, board.devicePath(), dir.filePath(QStringLiteral("config%1").arg(i)));
        core = {std::min(core.WallMs, c.WallMs), std::min(core.CpuMs, c.CpuMs)};
        window = {std::min(window.WallMs, w.WallMs), std::min(window.CpuMs, w.CpuMs)};
    }
    const double perPageUs = (window.CpuMs - core.CpuMs) * 1000.0 / pages;
    std::printf("program %d pages: recording sinks %.0f ms (main thread CPU %.0f ms), window %.0f ms (CPU %.0f ms)\n"
                "window overhead %.1f us main-thread CPU per page (%.2f%% of the 3.04 ms wire time of a page); "
                "wall-clock difference %.1f us per page\n",
                pages, core.WallMs, core.CpuMs, window.WallMs, window.CpuMs, perPageUs, perPageUs / 3040.0 * 100.0,
                (window.WallMs - core.WallMs) * 1000.0 / pages);

    LogView empty;
    empty.show();
    const double fresh = AppendCostUs(empty, 2000);
    LogView full;
    full.show();
    AppendCostUs(full, 100000);
    const double late = AppendCostUs(full, 2000);
    std::printf("debug log entry: %.1f us into an empty log, %.1f us after 100000 entries (ratio %.2f)\n", fresh, late,
                late / fresh);
    return 0;
}
