#include "CliFrontend.h"

#include "Cli.h"

#include "Session.h"
#include "jobs/ProgManager.h"

#include <QCoreApplication>

#include <cstdlib>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    gInterrupted = 1;
}

constexpr int kBarWidth = 40;

}  // namespace

TerminalProgress::TerminalProgress(FILE* stream) : Stream(stream), Enabled(isatty(fileno(stream)) != 0) {}

void TerminalProgress::setRange(int minimum, int maximum)
{
    Minimum = minimum;
    Maximum = maximum;
}

void TerminalProgress::setPosition(int position)
{
    if (!Enabled)
        return;
    if (position <= Minimum) {
        if (Drawn >= 0) {
            std::fputs("\r\x1b[K", Stream); // the bar leaves no trace behind
            std::fflush(Stream);
            Drawn = -1;
        }
        return;
    }
    draw(position);
}

void TerminalProgress::draw(int position)
{
    const int span = Maximum - Minimum;
    if (span <= 0)
        return;
    const int perMille = static_cast<int>(1000LL * (position - Minimum) / span);
    if (perMille == Drawn)
        return;
    Drawn = perMille;
    const int filled = perMille * kBarWidth / 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[kBarWidth] = '\0';
    std::fprintf(Stream, "\r[%s] %3d.%d%%", bar, perMille / 10, perMille % 10);
    std::fflush(Stream);
}

void TerminalPrompt::show()
{
    std::fputs("To start Bootloader please press Reset Button.\n", stderr);
    std::fflush(stderr);
}

void SuccessWatcher::append(const LogEntry& entry)
{
    if (IsJobSuccessLine(entry.Text))
        Succeeded = true;
    if (Next)
        Next->append(entry);
}

void SuccessWatcher::clear()
{
    Succeeded = false;
    if (Next)
        Next->clear();
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The first Ctrl+C aborts connecting; the next one ends the program as usual.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested()
{
    return gInterrupted != 0;
}

void InstallAbortHook(Session& s, int connectTimeoutSeconds)
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    const qint64 limit = static_cast<qint64>(connectTimeoutSeconds) * 1000;
    s.Log.ProcessEvents = [&s, started, limit] {
        QCoreApplication::processEvents();
        if (InterruptRequested() || (limit > 0 && started->elapsed() >= limit))
            s.ConnectAborted = true;
    };
}

LineWatchdog::LineWatchdog(const std::atomic<uint32_t>& turns, int limitMs)
    : Turns(turns), LimitMs(limitMs), Thread([this] { watch(); })
{
}

LineWatchdog::~LineWatchdog()
{
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
    }
    Wake.notify_all();
    Thread.join();
}

int LineWatchdog::DefaultLimitMs()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("KAVRITO_CLI_WATCHDOG_MS", &ok);
    return ok && fromEnvironment > 0 ? fromEnvironment : 7000;
}

void LineWatchdog::watch()
{
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::milliseconds(LimitMs);
    const auto step = std::min<Clock::duration>(limit / 4, std::chrono::milliseconds(250));
    uint32_t seen = Turns.load();
    auto lastChange = Clock::now();
    std::unique_lock lock(Mutex);
    while (!Wake.wait_for(lock, step, [this] { return Stopping; })) {
        const uint32_t now = Turns.load();
        if (now != seen) {
            seen = now;
            lastChange = Clock::now();
            continue;
        }
        if (Clock::now() - lastChange < limit)
            continue;
        // The main thread is stuck somewhere; its buffers are flushed from
        // here and the port is closed by the system at exit.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "\nkavrito-cli: no activity on the serial line for %.1f s; the job is stopped. "
                     "The board may hold a partial image.\n",
                     LimitMs / 1000.0);
        std::fflush(stderr);
        std::_Exit(kExitFailed);
    }
}
