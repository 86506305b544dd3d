#pragma once

#include "Frontend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// The width of the terminal on standard error; 80 when it says none.
int TerminalColumns();
// Whether `fd` is a terminal that takes escape sequences (colours, erasing a
// line): a terminal, with TERM other than "dumb".
bool AnsiTerminal(int fd);

// The progress display of a terminal: one line on standard error naming the
// running step, with a bar, the percentage, the time spent and an estimate of
// the time left. It is never wider than the terminal, is redrawn at most ten
// times a second, and is taken away before anything else is written, so that
// the terminal ends up showing what a pipe would have received.
//
// When standard output is the same terminal, the transcript's unfinished line
// ("Program Flash Memory ... ") stands where the progress line wants to be:
// the progress line then takes its place and puts it back when it goes.
// When standard output is a pipe, what it carries may reach the same screen
// through another program (`| tee log`) at a time we do not know: the
// progress line then opens a line of its own and leaves it empty, so that it
// never wipes text it did not write.
class ProgressLine : public ProgressSink {
public:
    // Looks at standard output and standard error; silent unless standard
    // error is a terminal.
    ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void setRange(int minimum, int maximum) override;
    void setPosition(int position) override;

    // Takes the progress line away (if shown); every writer to standard
    // output or standard error calls it first.
    void clear();
    // Follows the transcript: `text` was appended to it, and `written` is what
    // of it went to standard output (empty when it was kept back).
    void noteTranscript(const QString& text, bool lineBreak, const QByteArray& written);

    // The line for a terminal of `columns` columns (at most columns - 1 wide,
    // so that it never wraps). Public for the tests.
    static QString Format(const QString& step, int done, int total, double elapsedSeconds, int columns);

private:
    void draw(int position);
    void put(const QByteArray& bytes);

    bool Enabled = false;      // standard error is a terminal
    bool SharesScreen = false; // standard output is that same terminal
    bool OwnLine = false;      // standard output is a pipe: draw below its text
    QString OpenText;          // the transcript's unfinished line
    QByteArray OpenBytes;      // as it went to the screen, colours included
    int OpenColumns = 0;
    bool Shown = false;
    bool OpenHidden = false;   // the progress line stands where OpenBytes stood
    int Minimum = 0;
    int Maximum = 0;
    QElapsedTimer StepClock;
    QElapsedTimer DrawClock;
};
