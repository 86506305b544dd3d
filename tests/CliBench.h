#pragma once

// kavrito-cli as a process on a bench of virtual boards: its lines, a run
// the test talks to while it runs, and boards put on one port name one
// after another.

#include "BoardHarness.h"
#include "CliHarness.h"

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

// The pieces every kavrito-cli suite shares.
using cli::BenchPort;
using cli::JsonLine;
using cli::kCli;
using cli::Lines;
using cli::OwnEnvironment;

inline QString Sha256Of(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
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

// The number as the EEPROM holds it (u32le at 0x10).
inline uint32_t SerialAt(const VirtualBoard& board)
{
    const QByteArray e = board.eeprom();
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = n << 8 | static_cast<uint8_t>(e[0x10 + i]);
    return n;
}

