#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// What the user adds to each line sent to the board.
enum class LineEnding { None, Lf, Cr, CrLf };

// How a serial monitor runs: the line's speed, what it adds to what is sent,
// and how its output is shown and kept.
struct MonitorSettings {
    int Baud = 115200;
    LineEnding Ending = LineEnding::Lf;
    // What is sent is shown as well (marked as sent).
    bool Echo = false;
    // Shown as hexadecimal bytes instead of text.
    bool Hex = false;
    // Each shown line begins with its arrival time.
    bool Timestamps = false;
    // Every byte that came, exactly as it came; empty: no log file.
    QString LogFile;
    // A port that goes away is waited for (and taken back when it returns);
    // otherwise the monitor ends there.
    bool WaitForPort = true;
    // The port was chosen as the only USB serial port (auto): one that comes
    // back under another name is followed, as a job's connect loop does.
    bool AutomaticPort = false;
};

// The bytes of `ending`.
QByteArray LineEndingBytes(LineEnding ending);
// "none", "lf", "cr", "crlf" (any letter case); nothing for another word.
std::optional<LineEnding> ParseLineEnding(QStringView text);
// "none", "lf", "cr", "crlf".
QString LineEndingName(LineEnding ending);
// The speeds offered for choice: the common ones from 300 to 2000000 bit/s,
// 250000 among them, ascending. Any other positive rate may be typed.
const std::vector<int>& CommonBaudRates();
