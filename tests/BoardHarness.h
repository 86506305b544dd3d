#pragma once

// Shared pieces of the bootloader, job and CLI suites: a Qt application for
// the serial layer, recording front-end hooks, and a session wired to a
// virtual board over a real pseudo-terminal.

#include "TestSupport.h"
#include "VirtualBoard.h"
#include "bootloader/OstrelBootloader.h"
#include "bootloader/SerialLink.h"
#include "jobs/ProgManager.h"
#include "memory/MemoryBuffers.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The serial port wants an event dispatcher on the main thread.
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "kavrito-test";
            static char* argv[] = {name, nullptr};
            App = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    // Gone before the program's static objects are torn down.
    void TearDown() override { App.reset(); }
    std::unique_ptr<QCoreApplication> App;
};

// A board of target `row` that answers with the identifier the program expects.
inline BoardOptions BoardFor(int row)
{
    BoardOptions o;
    o.TargetRow = row;
    TMicroModul m;
    SelectModul(m, row);
    o.Identifier = m.BootloaderIdentifier.toUpper().toLatin1();
    return o;
}

class RecordingProgress : public ProgressSink {
public:
    std::vector<std::pair<int, int>> Ranges;
    std::vector<int> Positions;
    // Runs after every report: a test's way to act at a chosen moment.
    std::function<void()> Changed;
    void setRange(int minimum, int maximum) override
    {
        Ranges.emplace_back(minimum, maximum);
        if (Changed)
            Changed();
    }
    void setPosition(int position) override
    {
        Positions.push_back(position);
        if (Changed)
            Changed();
    }
    int last() const { return Positions.empty() ? -1 : Positions.back(); }
    int peak() const
    {
        int p = -1;
        for (int v : Positions)
            p = std::max(p, v);
        return p;
    }
};

// A prompt that presses Abort as soon as it comes up.
class AbortingPrompt : public ConnectPrompt {
public:
    explicit AbortingPrompt(Session& s, bool abort = true) : S(s), Abort(abort) {}
    void show() override
    {
        ++Shown;
        if (Abort)
            S.Stop.request();
    }
    void close() override { ++Closed; }
    Session& S;
    bool Abort;
    int Shown = 0;
    int Closed = 0;
};

class RecordingLock : public WindowLock {
public:
    explicit RecordingLock(Session& s) : S(s) {}
    void setPanelsEnabled(bool enabled) override { Calls.push_back(enabled ? "panels on" : "panels off"); }
    void setBusyCursor(bool busy) override
    {
        Calls.push_back(busy ? "busy" : "idle");
        if (busy)
            LockedWhileBusy = S.Now.load() == Activity::Job;
    }
    Session& S;
    std::vector<std::string> Calls;
    bool LockedWhileBusy = false;
};

// A board, a session on its line, the serial link to it, the protocol
// object of that session over the link, and what the rig's jobs are handed.
// `Line` is SerialLink or a test's form of it.
template <typename Line>
struct BasicBoardRig {
    explicit BasicBoardRig(BoardOptions options = {})
        : R(options.TargetRow), Board(options), Serial(QString(), R.S.Log), Link(Serial, ProtocolOf(R.S, {&Progress}))
    {
        QString error;
        Started = Board.start(&error);
        EXPECT_TRUE(Started) << error.toStdString();
        usePort(Board.devicePath());
    }
    ~BasicBoardRig()
    {
        Link.ClosePort();
        Board.stop();
    }
    BasicBoardRig(const BasicBoardRig&) = delete;
    BasicBoardRig& operator=(const BasicBoardRig&) = delete;

    Session& S() { return R.S; }
    // The port the rig's link and the session's own links open.
    void usePort(const QString& name)
    {
        R.S.ComPortName = name;
        Serial.SetPortName(name);
    }
    // A job's context on the rig's serial link: the front end of the rig's
    // protocol object (its progress; a prompt a test gave it) and the lock.
    JobContext Job() { return {{Link.Frontend.Progress, Link.Frontend.Prompt, Lock}, &Serial}; }
    const TMicroModul& M() const { return R.S.CurrentModul; }

    // Loads `data` at `address` as the flash or EEPROM image of the session,
    // then forgets the load report.
    void load(bool flash, const QByteArray& data, uint32_t address)
    {
        const QString path = WriteFile(Dir, flash ? QStringLiteral("image.hex") : QStringLiteral("image.eep"),
                                       MakeHex(data, address));
        (flash ? R.S.FlashFile : R.S.EepromFile) = path;
        LoadMemoryFiles(R.S, flash, !flash);
        R.Main.clear();
        R.Debug.clear();
    }

    // Opens the port and connects; the debug trace of both is forgotten.
    bool connect()
    {
        const bool ok = Link.OpenPort() && Link.Connect(R.S.CurrentModul);
        R.Debug.clear();
        return ok;
    }

    RecordedSession R;
    VirtualBoard Board;
    Line Serial;
    RecordingProgress Progress;
    tOstrelBootloader Link;
    WindowLock* Lock = nullptr;
    QTemporaryDir Dir;
    bool Started = false;
};

using BoardRig = BasicBoardRig<SerialLink>;

// Bytes that differ from both the erased state and the board's fill pattern.
inline QByteArray TestBytes(int count, int seed = 0)
{
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>((i * 13 + seed * 5 + 1) & 0x7F);
    return out;
}

inline std::vector<QString> DebugTexts(const RecordingSink& sink)
{
    std::vector<QString> out;
    for (const LogEntry& e : sink.Entries)
        out.push_back(e.Text);
    return out;
}

inline bool HasEntry(const RecordingSink& sink, const QString& text)
{
    for (const LogEntry& e : sink.Entries) {
        if (e.Text == text)
            return true;
    }
    return false;
}

inline ::testing::Environment* const kQtAppEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
