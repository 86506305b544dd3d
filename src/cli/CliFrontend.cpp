#include "CliFrontend.h"

#include "Cli.h"

#include "ProgressLine.h"
#include "Session.h"
#include "jobs/ProgManager.h"

#include <array>
#include <cstdlib>

#include <unistd.h>

namespace {

// The first SIGINT (Ctrl+C) or SIGTERM (a CI's cancel, `timeout`); 0: none.
volatile std::sig_atomic_t gStopSignal = 0;
// The tokens a stop signal requests, one per port's job; their flags are
// lock-free, so the handler may.
constexpr int kStopSlots = 64;
std::array<std::atomic<StopToken*>, kStopSlots> gStopTokens{};
static_assert(std::atomic<StopToken*>::is_always_lock_free, "read by a signal handler");

void SetDefaultAction(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

extern "C" void OnStopSignal(int signal)
{
    if (gStopSignal == 0)
        gStopSignal = signal;
    // The next one of either ends the program at once, as usual.
    SetDefaultAction(SIGINT);
    SetDefaultAction(SIGTERM);
    for (std::atomic<StopToken*>& slot : gStopTokens) {
        if (StopToken* token = slot.load())
            token->request();
    }
}

}  // namespace

void TerminalPrompt::show()
{
    if (Once && Shown)
        return;
    Shown = true;
    Say(Prefix + QStringLiteral("To start Bootloader please press Reset Button."));
}

void TerminalPrompt::otherBoard(const QString& text)
{
    if (text == ToldOtherBoard)
        return;
    ToldOtherBoard = text;
    Say(QStringLiteral("kavrito-cli: ") + text);
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Neither interrupts the other's handler half-way.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested()
{
    return gStopSignal != 0;
}

QString InterruptText()
{
    return gStopSignal == SIGTERM ? QStringLiteral("interrupted by SIGTERM") : QStringLiteral("interrupted by Ctrl+C");
}

void EndByInterrupt()
{
    const int signal = gStopSignal == SIGTERM ? SIGTERM : SIGINT;
    std::fflush(nullptr);
    SetDefaultAction(signal);
    ::kill(::getpid(), signal);
    std::_Exit(128 + signal); // the signal blocked by whoever started us: the status a shell gives a death by it
}

InterruptStops::InterruptStops(Session& s) : Token(&s.Stop)
{
    for (std::atomic<StopToken*>& slot : gStopTokens) {
        StopToken* empty = nullptr;
        if (slot.compare_exchange_strong(empty, Token))
            break;
    }
    if (InterruptRequested())
        Token->request();
}

InterruptStops::~InterruptStops()
{
    for (std::atomic<StopToken*>& slot : gStopTokens) {
        StopToken* mine = Token;
        if (slot.compare_exchange_strong(mine, nullptr))
            break;
    }
}

LineWatchdog::LineWatchdog(const std::atomic<uint32_t>& turns, int limitMs, StopToken* stop,
                           std::function<void()> lastWords)
    : Turns(turns), LimitMs(limitMs), Stop(stop), LastWords(std::move(lastWords)), Thread([this] { watch(); })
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

bool LineWatchdog::LimitFromEnvironment(int& limitMs, QString& error)
{
    limitMs = 7000;
    if (!qEnvironmentVariableIsSet("KAVRITO_CLI_WATCHDOG_MS"))
        return true;
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("KAVRITO_CLI_WATCHDOG_MS", &ok);
    if (!ok || fromEnvironment < kShortestLimitMs) {
        error = QStringLiteral("KAVRITO_CLI_WATCHDOG_MS must be at least %1 (milliseconds; the protocol waits up to "
                               "2 s for an answer), not '%2'")
                    .arg(kShortestLimitMs)
                    .arg(qEnvironmentVariable("KAVRITO_CLI_WATCHDOG_MS"));
        return false;
    }
    limitMs = fromEnvironment;
    return true;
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
        const auto silent = Clock::now() - lastChange;
        if (silent < limit)
            continue;
        // The job is asked to stop; its thread reports it when it comes back.
        Fired = true;
        if (Stop)
            Stop->request();
        if (silent < 5 * limit)
            continue;
        // Still silent after four more limits: the job is stuck somewhere.
        // Its buffers are flushed from here and the port is closed by the
        // system at exit.
        std::fflush(stdout);
        if (LastWords)
            LastWords();
        std::fprintf(stderr,
                     "kavrito-cli: no activity on the serial line for %.1f s, and the job does not stop; the program "
                     "ends. The board may hold a partial image.\n",
                     std::chrono::duration<double>(silent).count());
        std::fflush(stderr);
        std::_Exit(kExitFailed);
    }
}
