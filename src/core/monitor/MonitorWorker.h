#pragma once

// The thread side of a SerialMonitor (SerialMonitor.h). Its thread owns the
// link, the log file and the batch in the making; the command queue, the
// settings in effect and the status are shared under one lock.

#include "jobs/MessageLog.h"
#include "monitor/SerialMonitor.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

class SerialMonitor::Worker {
public:
    enum class Kind { Start, Release, Resume, TakeOver, Send, Settings, Stop };
    // A call of the front end, carried out on the thread in the order made.
    struct Command {
        explicit Command(Kind what) : What(what) {}
        Kind What;
        QString Note;
        QByteArray Bytes;
        MonitorSettings Settings;
        std::unique_ptr<BootloaderLink> Link;
    };

    Worker(SerialMonitor& owner, QString port, const MonitorSettings& settings);
    // Ends the thread (as a Stop command).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues `command`; its number for waitFor(). 0: the thread has ended
    // (or ends), and the command was dropped.
    uint64_t post(Command command);
    // Until command `id` is carried out, at most `timeoutMs`.
    bool waitFor(uint64_t id, int timeoutMs);
    // A Stop command, then the end of the thread.
    void finish();
    // A link handed over on the thread that has it: moved to the worker's
    // thread, then queued. False: the thread ended; the link is closed.
    bool handOver(std::unique_ptr<BootloaderLink> link, const QString& note);

    MonitorSettings settings() const;
    MonitorStatus status() const;
    QString jobDescription() const;
    void setJobDescription(const QString& what);

private:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Idle, Reading, Waiting, Paused };

    void run();
    void carryOut(Command& c);
    void open(bool first);
    void closeLink();
    void readOnce(int waitMs);
    void opened();
    void lineLost();
    void startWaiting(const QString& name);
    void poll();
    void sendBytes(const QByteArray& bytes);
    void applySettings(const MonitorSettings& s);
    void applySpeed(int baud, int fallback);
    void openLogFile();
    void writeLog(const char* data, qint64 n);
    void addNote(const QString& text, bool problem = false);
    void addChunk(QByteArray bytes, qint64 atMs, bool sent);
    void boundHeld();
    void flush(bool force);
    void setMode(Mode mode, const QString& text = {});
    void endBySelf(const QString& why);
    void waitForCommand(Clock::time_point until);
    // Runs `call` on the owner's thread.
    void deliver(std::function<void()> call);

    SerialMonitor& Owner;
    const QString Port;

    // Shared, under Lock.
    mutable std::mutex Lock;
    std::condition_variable Wake; // a command came
    std::condition_variable Done; // a command was carried out
    std::deque<Command> Queue;
    uint64_t Posted = 0;
    uint64_t Carried = 0;
    bool Ended = false;
    MonitorSettings InEffect;
    MonitorStatus Status;
    QString JobWhat;

    // Batches posted to the owner that its thread has not delivered yet.
    std::atomic<int> InFlight{0};

    // The thread's own.
    MonitorSettings Cur;
    MessageLog OwnLog;  // the link's trace: kept by no one
    std::unique_ptr<BootloaderLink> Link;
    Mode Current = Mode::Idle;
    int GoodBaud = 0;      // the speed the open line runs at; 0: not known
    bool Waited = false;        // the port was not there, or went away
    bool EverConnected = false;
    Clock::time_point NextPoll{};
    std::unique_ptr<QFile> LogFile;
    QString LogFileName;
    MonitorBatch Held;
    qint64 HeldBytes = 0;
    qint64 NotShown = 0;   // dropped from the display since the last note of it
    Clock::time_point LastBatch{};
    std::vector<char> Buffer;

    QThread* Thread = nullptr;
};
