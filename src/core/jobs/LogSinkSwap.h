#pragma once

#include "jobs/MessageLog.h"

#include <utility>

// Puts other sinks in a log's place for its life (a job's relays, a quiet
// wait, a report below a transcript) and puts back what was there at its end
// on every way out. A sink whose owner withdraws it meanwhile is not put back.
class LogSinkSwap {
public:
    LogSinkSwap(MessageLog& log, LogSink* main, LogSink* debug)
        : Log(log), Main(std::exchange(log.Main, main)), Debug(std::exchange(log.Debug, debug))
    {
    }
    ~LogSinkSwap()
    {
        Log.Main = Main;
        Log.Debug = Debug;
    }
    LogSinkSwap(const LogSinkSwap&) = delete;
    LogSinkSwap& operator=(const LogSinkSwap&) = delete;

    // The sinks that were in place, and go back at the end.
    LogSink* main() const { return Main; }
    LogSink* debug() const { return Debug; }
    // `sink` goes away before this ends: it is neither used nor put back.
    void withdraw(const LogSink* sink)
    {
        if (Main == sink)
            Main = nullptr;
        if (Debug == sink)
            Debug = nullptr;
    }

private:
    MessageLog& Log;
    LogSink* Main;
    LogSink* Debug;
};
