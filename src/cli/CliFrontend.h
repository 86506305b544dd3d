#pragma once

#include "Frontend.h"
#include "jobs/MessageLog.h"

#include <QElapsedTimer>

#include <csignal>
#include <cstdio>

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
