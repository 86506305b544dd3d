#pragma once

// The serial monitor suite's pieces: a pseudo-terminal whose master end the
// test holds, a recorder of what a monitor hands its front end, and waits
// that serve the test thread's events meanwhile.

#include "BoardHarness.h"
#include "jobs/JobRunner.h"
#include "monitor/SerialMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Serves the test thread's events (the monitor's batches) until `done`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A pseudo-terminal whose master end the test holds; Path is the end a
// monitor opens.
struct Pty {
    Pty()
    {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Master >= 0 && ::grantpt(Master) == 0 && ::unlockpt(Master) == 0)
            Path = QString::fromLocal8Bit(::ptsname(Master));
    }
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void close()
    {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }

    // All of `bytes`, waiting while the line is full; the test's events are
    // served meanwhile unless `serve` is false.
    bool write(const QByteArray& bytes, int timeoutMs = 60000, bool serve = true)
    {
        qsizetype done = 0;
        QElapsedTimer clock;
        clock.start();
        while (done < bytes.size()) {
            const ssize_t n = ::write(Master, bytes.constData() + done, static_cast<size_t>(std::min<qsizetype>(bytes.size() - done, 4096)));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (clock.elapsed() > timeoutMs)
                return false;
            if (serve)
                QCoreApplication::processEvents();
            pollfd p{Master, POLLOUT, 0};
            ::poll(&p, 1, 5);
        }
        return true;
    }

    // What the monitor sent, until `count` bytes came or `timeoutMs` passed.
    QByteArray read(qsizetype count, int timeoutMs = 10000)
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (out.size() < count && clock.elapsed() < timeoutMs) {
            char buffer[4096];
            const ssize_t n = ::read(Master, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, n);
                continue;
            }
            pollfd p{Master, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return out;
    }

    // No one holds the other end open.
    bool otherEndClosed() const
    {
        pollfd p{Master, POLLIN, 0};
        return ::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) != 0;
    }

    // The line speed its client set (both ends share the settings); 0 for a
    // rate without a constant of its own.
    int speed() const
    {
        termios t{};
        if (::tcgetattr(Master, &t) != 0)
            return -1;
        switch (cfgetospeed(&t)) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
        }
    }

    int Master = -1;
    QString Path;
};

// What a monitor handed to the front end, in order.
struct Seen {
    explicit Seen(SerialMonitor& m)
    {
        QObject::connect(&m, &SerialMonitor::batch, &Context, [this](const MonitorBatch& b) {
            BatchTimes.push_back(Clock.elapsed());
            size_t next = 0;
            for (size_t i = 0; i <= b.Chunks.size(); ++i) {
                for (; next < b.Notes.size() && (b.Notes[next].Before <= i || i == b.Chunks.size()); ++next) {
                    Notes.push_back(b.Notes[next].Note);
                    NoteAt.push_back(Board.size());
                }
                if (i == b.Chunks.size())
                    break;
                (b.Chunks[i].Sent ? Sent : Board) += b.Chunks[i].Bytes;
                Chunks.push_back(b.Chunks[i]);
            }
        });
        QObject::connect(&m, &SerialMonitor::statusChanged, &Context,
                         [this](const MonitorStatus& s) { Statuses.push_back(s); });
        QObject::connect(&m, &SerialMonitor::ended, &Context, [this](const QString& why) { Ended << why; });
        Clock.start();
    }

    MonitorState state() const { return Statuses.empty() ? MonitorState::Stopped : Statuses.back().State; }
    bool connected() const { return state() == MonitorState::Connected; }
    int count(const QString& note) const
    {
        return static_cast<int>(std::count_if(Notes.begin(), Notes.end(), [&](const MonitorNote& n) { return n.Text == note; }));
    }
    // The notes that begin with `start`.
    std::vector<MonitorNote> notes(const QString& start) const
    {
        std::vector<MonitorNote> out;
        for (const MonitorNote& n : Notes) {
            if (n.Text.startsWith(start))
                out.push_back(n);
        }
        return out;
    }

    QObject Context;
    QElapsedTimer Clock;
    std::vector<qint64> BatchTimes;
    std::vector<MonitorChunk> Chunks;
    QByteArray Board;
    QByteArray Sent;
    std::vector<MonitorNote> Notes;
    std::vector<qsizetype> NoteAt; // how many of the board's bytes came before each note
    std::vector<MonitorStatus> Statuses;
    QStringList Ended;
};

inline MonitorSettings MonitorAt(int baud = 115200)
{
    MonitorSettings s;
    s.Baud = baud;
    return s;
}

inline QByteArray AllByteValues(qsizetype count)
{
    QByteArray out(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

inline QByteArray FileContent(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Runs `job` on a runner beside the test's thread, to its end.
inline JobOutcome RunBeside(JobRunner& runner, const Job& job)
{
    std::optional<JobOutcome> out;
    QObject context;
    QObject::connect(&runner, &JobRunner::finished, &context, [&](const JobOutcome& o) { out = o; });
    if (!runner.start(job))
        return {};
    WaitUntil([&] { return out.has_value(); }, 120000);
    return out.value_or(JobOutcome{});
}
