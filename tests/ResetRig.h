#pragma once

// Auto-reset against the virtual board. A pseudo-terminal carries no modem
// lines, so this link hands its line changes to the board as well: the
// board's model of a DTR or RTS wired to the reset pin. Like Linux, it raises
// both lines when the port opens, before Kavrito lowers them again.

#include "BoardHarness.h"

#include <utility>
#include <vector>

class ResetWiredLink : public SerialLink {
public:
    ResetWiredLink(Session& s, VirtualBoard& board) : SerialLink(s.ComPortName, s.Log), Board(board) {}
    std::vector<std::pair<ResetLine, bool>> Changes;
    int ForwardFrom = 1; // the first pulse the board gets
    // False: an open's raise does not reach the board (a board that resets
    // on a pulse of its own line only, such as one with its own USB port).
    bool OpenResets = true;

protected:
    bool RawOpen(const QString& portName, QStringList& notes) override
    {
        if (OpenResets)
            Raise(ResetLine::DtrRts); // what the tty layer does on every open
        return SerialLink::RawOpen(portName, notes);
    }
    bool RawSetResetLines(ResetLine line, bool asserted) override
    {
        SerialLink::RawSetResetLines(line, asserted); // refused by the pseudo-terminal
        if (asserted)
            Raise(line);
        else
            Changes.emplace_back(line, false);
        return true;
    }

private:
    void Raise(ResetLine line)
    {
        Changes.emplace_back(line, true);
        if (++Pulses >= ForwardFrom)
            Board.pulseReset();
    }

    VirtualBoard& Board;
    int Pulses = 0;
};

struct ResetRig {
    explicit ResetRig(const BoardOptions& o) : R(o.TargetRow), Board(o), Line(R.S, Board), Link(Line, ProtocolOf(R.S, {})), Prompt(R.S, false)
    {
        Started = Board.start();
        R.S.ComPortName = Board.devicePath();
        Line.SetPortName(R.S.ComPortName);
        Link.Frontend.Prompt = &Prompt;
    }
    RecordedSession R;
    VirtualBoard Board;
    ResetWiredLink Line;
    tOstrelBootloader Link;
    AbortingPrompt Prompt;
    bool Started = false;
};
