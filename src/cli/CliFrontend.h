#pragma once

#include "Frontend.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class StopToken;
struct Session;

// The "press reset" prompt as a line that `say` writes (on standard error,
// around whatever progress display the terminal has); with `once`, only its
// first showing prints (a wait made of several connect attempts). `prefix`
// starts each line (the port, when several boards run at once).
class TerminalPrompt : public ConnectPrompt {
public:
    TerminalPrompt(std::function<void(const QString&)> say, bool once, QString prefix)
        : Say(std::move(say)), Once(once), Prefix(std::move(prefix))
    {
    }
    void show() override;
    void close() override {}
    // Once per board that answers in place of the right one.
    void otherBoard(const QString& text) override;

private:
    std::function<void(const QString&)> Say;
    bool Once;
    QString Prefix;
    bool Shown = false;
    QString ToldOtherBoard;
};

// Ctrl+C, and SIGTERM alike (a CI's cancel, `timeout`): the first one aborts
// connecting or stops a job after its current page; the next one ends the
// program at once, as usual.
void InstallInterruptHandler();
bool InterruptRequested();
// "interrupted by Ctrl+C" or "interrupted by SIGTERM", by the signal that came.
QString InterruptText();
// Ends the program by the signal it got, after the clean-up: the default
// action back in place and the signal raised again, so that a calling shell
// sees a death by SIGINT (and reports status 130) or by SIGTERM (143) and
// stops its loop too.
[[noreturn]] void EndByInterrupt();

// Points Ctrl+C and SIGTERM at the session's stop token for as long as it lives: the
// connect loop gives up, a transfer ends after its current page. Several may
// live at once (one per port), each from its own thread.
class InterruptStops {
public:
    explicit InterruptStops(Session& s);
    ~InterruptStops();
    InterruptStops(const InterruptStops&) = delete;
    InterruptStops& operator=(const InterruptStops&) = delete;

private:
    StopToken* Token;
};

// The last guard of a job: when the line shows no activity for `limitMs`
// (longer than any wait of the protocol), the watchdog fires and the job is
// asked to stop at its next page or step, like Ctrl+C asks it; the caller
// tells the user. Should the job not come back for four times that long, the
// program ends from here with exit status 1, `lastWords` said first.
class LineWatchdog {
public:
    // Asks `stop` when the line has been silent for `limitMs`.
    LineWatchdog(const std::atomic<uint32_t>& turns, int limitMs, StopToken* stop,
                 std::function<void()> lastWords = {});
    ~LineWatchdog();
    LineWatchdog(const LineWatchdog&) = delete;
    LineWatchdog& operator=(const LineWatchdog&) = delete;

    bool fired() const { return Fired.load(); }
    int limitMs() const { return LimitMs; }

    // The longest wait of the protocol: a shorter limit would stop sound jobs.
    static constexpr int kShortestLimitMs = 2000;
    // Seven seconds (the longest wait with room to spare) unless
    // KAVRITO_CLI_WATCHDOG_MS says otherwise. False, with the usage error in
    // `error`, when that is not a number of at least kShortestLimitMs.
    static bool LimitFromEnvironment(int& limitMs, QString& error);

private:
    void watch();

    const std::atomic<uint32_t>& Turns;
    int LimitMs;
    StopToken* Stop;
    std::function<void()> LastWords;
    std::atomic<bool> Fired{false};
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stopping = false;
    std::thread Thread;
};
