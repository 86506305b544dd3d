#pragma once

// Shared pieces of the kavrito-cli suites that run the real program: its
// output split into lines and JSON objects, an environment of its own, and
// a run the test talks to while it runs (signals, boards plugged in).

#include "BoardHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace cli {

inline const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

inline QStringList Lines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

inline QString LastLine(const QByteArray& out)
{
    const QStringList lines = Lines(out);
    return lines.isEmpty() ? QString() : lines.back();
}

inline QJsonObject JsonLine(const QString& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    return doc.object();
}

// A board whose bootloader never answers: the program waits for it.
inline BoardOptions SilentBoard(int row = 0)
{
    BoardOptions o = BoardFor(row);
    o.SilentAttempts = 1000000;
    return o;
}

// Settings and state of their own, so that nothing stored leaks in.
inline QStringList OwnEnvironment(const QTemporaryDir& dir)
{
    return {QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config")),
            QStringLiteral("XDG_STATE_HOME=") + dir.filePath(QStringLiteral("state")), QStringLiteral("HOME=") + dir.path()};
}

// A kavrito-cli run the test talks to while it runs.
struct LiveCli {
    QProcess P;
    QByteArray Out;
    QByteArray Err;

    LiveCli(const QStringList& env, const QStringList& args)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        P.setProcessEnvironment(e);
        P.start(kCli, args);
        EXPECT_TRUE(P.waitForStarted(10000));
    }
    ~LiveCli()
    {
        if (P.state() != QProcess::NotRunning) {
            P.kill();
            P.waitForFinished(10000);
        }
    }
    LiveCli(const LiveCli&) = delete;
    LiveCli& operator=(const LiveCli&) = delete;

    void read()
    {
        Out += P.readAllStandardOutput();
        Err += P.readAllStandardError();
    }
    // Until `done` says so, the program ends or a minute has gone.
    template <typename Done>
    bool waitUntil(Done done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 60000 && P.state() == QProcess::Running) {
            P.waitForReadyRead(100);
            read();
        }
        read();
        return done();
    }
    bool waitFor(const QByteArray& text, bool inOut, int count = 1)
    {
        return waitUntil([&] { return (inOut ? Out : Err).count(text) >= count; });
    }
    void signal(int number) { ::kill(static_cast<pid_t>(P.processId()), number); }
    void finish()
    {
        EXPECT_TRUE(P.waitForFinished(60000));
        read();
    }
    // The signal that ended it; 0 when it exited.
    int deathSignal() const { return P.exitStatus() == QProcess::CrashExit ? P.exitCode() : 0; }
};

// Boards put one after another on the same port name, as a bench puts them
// on its one adapter.
struct BenchPort {
    QTemporaryDir Dir;
    QString Port = Dir.filePath(QStringLiteral("ttyBench"));
    std::vector<std::unique_ptr<VirtualBoard>> Boards;

    void plugIn(const BoardOptions& o)
    {
        Boards.push_back(std::make_unique<VirtualBoard>(o));
        ASSERT_TRUE(Boards.back()->start());
        const QString link = Port + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(Boards.back()->devicePath(), link));
        ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(Port).constData()), 0);
    }
    // The name goes first, as a device's does.
    void unplug()
    {
        QFile::remove(Port);
        Boards.back()->stop();
    }
};

}  // namespace cli
