#pragma once

#include "BenchLine.h"
#include "Cli.h"
#include "JobArguments.h"
#include "TerminalSink.h"

#include "Frontend.h"
#include "Session.h"
#include "bootloader/SerialLink.h"
#include "jobs/ProgManager.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

// What the ports of one command share.
struct Bench {
    QString Command;
    const JobKind* Job = nullptr; // null: probe
    JobArguments Args;
    CliOptions Options;
    bool Several = false;            // more than one port: result lines, no transcripts
    SerialNumbers* Numbers = nullptr;
    // With several ports: their progress on the terminal, and what every
    // line of theirs is written around.
    std::optional<BenchLine> Line;
    std::mutex Out;

    // One line on standard output, whole, whichever port's thread writes it.
    void print(const QString& line) { say(stdout, line); }
    // One line on standard error, after what standard output has so far.
    void err(const QString& line) { say(stderr, line); }
    void fail(const QString& command, const QString& port, const QString& reason)
    {
        err(QStringLiteral("kavrito-cli: %1 on %2: %3").arg(command, port, reason));
    }

private:
    void say(std::FILE* stream, const QString& line)
    {
        const std::lock_guard lock(Out);
        const QByteArray bytes = EscapeControls(line).toLocal8Bit() + '\n';
        if (Line)
            Line->write(stream, bytes);
        else
            WriteNow(stream, bytes);
    }
};

// The terminal's side of a port's jobs: the one link they all speak over
// (the watchdog watches it) and what they report to.
struct TerminalJobs {
    BootloaderLink& Link;
    JobFrontend Frontend;
    // Where the prompts' lines go.
    std::function<void(const QString&)> Say;
};

// One port's part of a command: its session, transcript and link.
struct RunContext {
    Bench& B;
    QString Command;
    const TerminalSink& Transcript;
    int WatchdogMs = 0;
    Session& S;
    const TerminalJobs& Jobs;
    // The loaded images' files and digests, taken once after the load.
    QJsonObject Images;
    // What starts the port's lines when several ports run.
    QString prefix() const { return B.Several ? S.ComPortName + QStringLiteral(": ") : QString(); }
};

// How one board's job ended.
struct BoardResult {
    JobOutcome Outcome;
    bool Watchdog = false;    // the line watchdog stopped it
    QString ImageError;       // an image error of the core stopped it
};

// What one port's boards came to.
struct PortTotals {
    int Boards = 0;
    int Succeeded = 0;
    bool Interrupted = false; // Ctrl+C during a job
    bool Broken = false;      // an image error or a serial state that cannot be written
    bool MonitorFailed = false; // the monitor after the job (--monitor) failed
};
