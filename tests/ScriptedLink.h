#pragma once

// A line to a scripted peer, in memory: each frame the protocol sends must be
// the next one the script expects, and its answer arrives in chunks, each
// after its own delay. For the protocol's edge cases (short replies, late
// bytes, wrong acknowledgements) without a board or a pseudo-terminal.
//
// The line keeps its own clock, which moves only while the protocol waits for
// input or pauses: a chunk 40 ms after its frame comes exactly 40 ms later as
// the protocol's time-outs count, however busy the machine, and at once.

#include "Session.h"
#include "bootloader/BootloaderLink.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <numeric>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class ScriptedLink : public BootloaderLink {
public:
    struct Chunk {
        QByteArray Bytes;
        int AfterMs = 0; // counted from the moment the frame was sent
    };
    struct Step {
        QByteArray Frame; // what the protocol must send
        std::vector<Chunk> Answer;
    };

    ScriptedLink(Session& session, const std::vector<Step>& script)
        : BootloaderLink(session.ComPortName, session.Log), Script(script.begin(), script.end())
    {
    }

    // Frames that did not match the script, and frames sent after its end.
    std::vector<std::string> Mismatches;
    int FramesSent = 0;
    bool OpenFails = false;
    bool CloseLosesLine = false;
    // Once this many frames went out, every read and write fails as on a
    // lost line; -1: never.
    int LineFailsAfter = -1;
    // Every change of the reset lines, in order; false: the port has none.
    std::vector<std::pair<ResetLine, bool>> LineChanges;
    bool HasResetLines = true;

    bool scriptDone() const { return Script.empty() && Pending.isEmpty(); }
    // Bytes that have arrived and are not read yet.
    int waiting() const
    {
        const Clock::time_point now = Time;
        return std::accumulate(Incoming.begin(), Incoming.end(), 0, [now](int n, const Arrival& a) {
            return n + (a.At <= now ? static_cast<int>(a.Bytes.size()) : 0);
        });
    }

    Clock::time_point Now() const override { return Time; }
    void Pause(int ms) override { Time += std::chrono::milliseconds(std::max(ms, 0)); }

protected:
    bool RawOpen(const QString&, QStringList& notes) override
    {
        if (OpenFails)
            notes << QStringLiteral("scripted open failure");
        return !OpenFails;
    }
    bool RawClose() override { return !CloseLosesLine; }

    int RawWrite(const uint8_t* data, int count, int, bool& lineFailed) override
    {
        lineFailed = Failed();
        if (lineFailed)
            return 0;
        Pending.append(reinterpret_cast<const char*>(data), count);
        while (!Pending.isEmpty()) {
            if (Script.empty()) {
                Mismatches.push_back("unexpected frame " + Pending.toHex().toStdString());
                Pending.clear();
                break;
            }
            const Step& next = Script.front();
            const qsizetype common = std::min(Pending.size(), next.Frame.size());
            if (Pending.left(common) != next.Frame.left(common)) {
                Mismatches.push_back("sent " + Pending.toHex().toStdString() + ", expected " + next.Frame.toHex().toStdString());
                Pending.clear();
                Script.pop_front();
                break;
            }
            if (Pending.size() < next.Frame.size())
                break; // the rest of the frame comes with the next write
            ++FramesSent;
            const Clock::time_point sent = Time;
            std::transform(next.Answer.begin(), next.Answer.end(), std::back_inserter(Incoming), [sent](const Chunk& c) {
                return Arrival{sent + std::chrono::milliseconds(c.AfterMs), c.Bytes};
            });
            Pending.remove(0, next.Frame.size());
            Script.pop_front();
        }
        return count;
    }

    int RawRead(uint8_t* buffer, int count, bool& lineFailed) override
    {
        lineFailed = Failed();
        if (lineFailed)
            return 0;
        int n = 0;
        const Clock::time_point now = Time;
        // Chunks arrive in time order, whatever order the script gave them in.
        while (n < count) {
            const auto first = std::min_element(Incoming.begin(), Incoming.end(),
                                                [](const Arrival& a, const Arrival& b) { return a.At < b.At; });
            if (first == Incoming.end() || first->At > now)
                break;
            const int take = std::min(count - n, static_cast<int>(first->Bytes.size()));
            std::copy_n(first->Bytes.constData(), take, reinterpret_cast<char*>(buffer) + n);
            n += take;
            first->Bytes.remove(0, take);
            if (first->Bytes.isEmpty())
                Incoming.erase(first);
        }
        return n;
    }

    bool RawWaitForInput(int timeoutMs, bool& lineFailed) override
    {
        lineFailed = Failed();
        if (lineFailed)
            return false;
        // Time runs on to the next arrival or to the end of the wait.
        Clock::time_point next = Time + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (const Arrival& a : Incoming)
            next = std::min(next, a.At);
        Time = std::max(Time, next);
        return waiting() > 0;
    }

    bool RawSetResetLines(ResetLine line, bool asserted) override
    {
        LineChanges.emplace_back(line, asserted);
        return HasResetLines;
    }

    void RawDiscardInput() override
    {
        const Clock::time_point now = Time;
        std::erase_if(Incoming, [now](const Arrival& a) { return a.At <= now; });
    }

private:
    struct Arrival {
        Clock::time_point At;
        QByteArray Bytes;
    };
    bool Failed() const { return LineFailsAfter >= 0 && FramesSent >= LineFailsAfter; }

    Clock::time_point Time{};
    std::deque<Step> Script;
    QByteArray Pending;
    std::vector<Arrival> Incoming;
};
