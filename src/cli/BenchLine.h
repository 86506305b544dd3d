#pragma once

#include "Frontend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

// Several boards at once on a terminal: one line on standard error with each
// port's share of its current step ("ttyUSB0 45%  ttyUSB1 12%  ttyUSB2 done"),
// redrawn at most ten times a second and never wider than the terminal.
// Every line a port's thread writes goes through write(), which takes the
// line away first and draws it again after, so that the terminal ends up
// showing what a pipe would have received. Silent unless standard error is
// a terminal.
class BenchLine {
public:
    explicit BenchLine(const QStringList& ports);
    BenchLine(const BenchLine&) = delete;
    BenchLine& operator=(const BenchLine&) = delete;

    // What port `index`'s jobs report their progress to.
    ProgressSink& port(int index);
    // Port `index` has printed its result: it shows as done.
    void ended(int index);
    // Writes `bytes` (whole lines) to `stream` around the progress line.
    // The line goes for good once every port has ended.
    void write(std::FILE* stream, const QByteArray& bytes);

private:
    class Port : public ProgressSink {
    public:
        Port(BenchLine& line, int index) : Line(line), Index(index) {}
        void setRange(int minimum, int maximum) override;
        void setPosition(int position) override;

    private:
        BenchLine& Line;
        int Index;
    };
    struct State {
        int Minimum = 0;
        int Maximum = 0;
        int Position = 0;
        bool Ended = false;
    };

    void rangeChanged(int index, int minimum, int maximum);
    void positionChanged(int index, int position);
    void drawLocked(bool now);
    void takeAwayLocked();

    const bool Enabled;
    const QStringList Names;
    std::mutex Lock;
    std::deque<Port> Ports;
    std::vector<State> States;
    bool Shown = false;
    QElapsedTimer DrawClock;
};
