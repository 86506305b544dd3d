#pragma once

#include "Frontend.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

struct Session;

class ProgressLine;

// The "press reset" prompt as a line on standard error; with `once`, only
// its first showing prints (a wait made of several connect attempts).
class TerminalPrompt : public ConnectPrompt {
public:
    explicit TerminalPrompt(ProgressLine* progress = nullptr, bool once = false) : Progress(progress), Once(once) {}
    void show() override;
    void close() override {}

private:
    ProgressLine* Progress;
    bool Once;
    bool Shown = false;
};

// Ctrl+C: the first one aborts connecting or stops a job after its current
// page; the next one ends the program at once, as usual.
void InstallInterruptHandler();
bool InterruptRequested();

// Points Ctrl+C at the session's stop token for as long as it lives: the
// connect loop gives up, a transfer ends after its current page.
class InterruptStops {
public:
    explicit InterruptStops(Session& s);
    ~InterruptStops();
    InterruptStops(const InterruptStops&) = delete;
    InterruptStops& operator=(const InterruptStops&) = delete;
};

// The last guard of a job: when the line shows no activity for `limitMs`
// (longer than any wait of the protocol), the program ends with a message and
// exit status 1 instead of waiting forever.
class LineWatchdog {
public:
    LineWatchdog(const std::atomic<uint32_t>& turns, int limitMs);
    ~LineWatchdog();
    LineWatchdog(const LineWatchdog&) = delete;
    LineWatchdog& operator=(const LineWatchdog&) = delete;

    // Seven seconds: the longest wait of the protocol (2 s) with room to spare,
    // unless KAVRITO_CLI_WATCHDOG_MS says otherwise.
    static int DefaultLimitMs();

private:
    void watch();

    const std::atomic<uint32_t>& Turns;
    int LimitMs;
    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stopping = false;
    std::thread Thread;
};
