#pragma once

// kavrito-cli as a process on a bench of virtual boards: its lines, a run
// the test talks to while it runs, and boards put on one port name one
// after another.

#include "BoardHarness.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

inline const QString kCli = QStringLiteral(KAVRITO_CLI_PATH);

inline QStringList Lines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

inline QJsonObject JsonLine(const QString& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    return doc.object();
}

inline QString Sha256Of(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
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

    // `childSetup` runs in the child before kavrito-cli starts; `workDir` is
    // where it starts (empty: here).
    LiveCli(const QTemporaryDir& dir, const QStringList& args, const std::function<void()>& childSetup = {},
            const QString& workDir = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& e : OwnEnvironment(dir))
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        env.insert(QStringLiteral("KAVRITO_CLI_WATCHDOG_MS"), QStringLiteral("2000"));
        P.setProcessEnvironment(env);
        if (childSetup)
            P.setChildProcessModifier(childSetup);
        if (!workDir.isEmpty())
            P.setWorkingDirectory(workDir);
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
    void read()
    {
        Out += P.readAllStandardOutput();
        Err += P.readAllStandardError();
    }
    bool waitFor(const QByteArray& text, bool inOut, int count = 1)
    {
        QElapsedTimer clock;
        clock.start();
        while ((inOut ? Out : Err).count(text) < count && clock.elapsed() < 60000 && P.state() == QProcess::Running) {
            P.waitForReadyRead(100);
            read();
        }
        read();
        return (inOut ? Out : Err).count(text) >= count;
    }
    void finish()
    {
        EXPECT_TRUE(P.waitForFinished(60000));
        read();
    }
};

// Boards put one after another on the same port name, as a bench puts them
// on its one adapter.
struct BenchPort {
    QTemporaryDir Dir;
    QString Port = Dir.filePath(QStringLiteral("ttyBench"));
    std::vector<std::unique_ptr<VirtualBoard>> Boards;

    void plugIn(BoardOptions o)
    {
        Boards.push_back(std::make_unique<VirtualBoard>(o));
        ASSERT_TRUE(Boards.back()->start());
        const QString link = Port + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(Boards.back()->devicePath(), link));
        ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(Port).constData()), 0);
    }
    // The name goes first, as a device's does: a tool that follows it must
    // never reach the line that is going.
    void unplug()
    {
        QFile::remove(Port);
        Boards.back()->stop();
    }
};

// The number as the EEPROM holds it (u32le at 0x10).
inline uint32_t SerialAt(const VirtualBoard& board)
{
    const QByteArray e = board.eeprom();
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = n << 8 | static_cast<uint8_t>(e[0x10 + i]);
    return n;
}

