#pragma once

#include "Frontend.h"
#include "jobs/MessageLog.h"

#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

struct Session;

// A progress bar on a terminal, redrawn only when its width in characters or
// its percentage changes; silent when the stream is not a terminal.
class TerminalProgress : public ProgressSink {
public:
    explicit TerminalProgress(FILE* stream);
    void setRange(int minimum, int maximum) override;
    void setPosition(int position) override;

private:
    void draw(int position);
    FILE* Stream;
    bool Enabled;
    int Minimum = 0;
    int Maximum = 0;
    int Drawn = -1; // per-mille shown, -1: nothing on the line
};

// The "press reset" prompt as a line on standard error.
class TerminalPrompt : public ConnectPrompt {
public:
    void show() override;
    void close() override {}
};

// Passes entries on and notes whether a job wrote its success line.
class SuccessWatcher : public LogSink {
public:
    explicit SuccessWatcher(LogSink* next) : Next(next) {}
    void append(const LogEntry& entry) override;
    void clear() override;
    LogSink* next() const { return Next; }
    bool Succeeded = false;

private:
    LogSink* Next;
};

// Ctrl+C during the connect loop acts as Abort; a second one ends the program.
void InstallInterruptHandler();
bool InterruptRequested();

// Wires the session's event hook: Ctrl+C, or the end of `connectTimeoutSeconds`
// (0: none) counted from now, sets the connect loop's abort flag.
void InstallAbortHook(Session& s, int connectTimeoutSeconds);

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
