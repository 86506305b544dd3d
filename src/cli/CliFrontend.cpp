#include "CliFrontend.h"

#include "Cli.h"

#include "ProgressLine.h"
#include "Session.h"


#include <cstdlib>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// The token a Ctrl+C requests; its flag is lock-free, so the handler may.
std::atomic<StopToken*> gStopToken{nullptr};

extern "C" void OnInterrupt(int)
{
    gInterrupted = 1;
    if (StopToken* token = gStopToken.load())
        token->request();
}

}  // namespace

void TerminalPrompt::show()
{
    if (Once && Shown)
        return;
    Shown = true;
    if (Progress)
        Progress->clear();
    std::fputs("To start Bootloader please press Reset Button.\n", stderr);
    std::fflush(stderr);
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The first Ctrl+C is ours; the next one ends the program as usual.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested()
{
    return gInterrupted != 0;
}

InterruptStops::InterruptStops(Session& s)
{
    if (InterruptRequested())
        s.Stop.request();
    gStopToken.store(&s.Stop);
}

InterruptStops::~InterruptStops()
{
    gStopToken.store(nullptr);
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
