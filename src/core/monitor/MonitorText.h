#pragma once

#include "monitor/MonitorSettings.h"
#include "monitor/SerialMonitor.h"

#include <QByteArray>
#include <QString>

// Turns what crossed the line into the text a monitor shows, chunk after
// chunk: UTF-8 (a sequence split between two chunks is held until it ends),
// an invalid byte as \xNN, control characters other than line feed and tab
// visible (\r as \r is dropped before \n; others as \xNN); or, with Hex,
// the bytes as "4F 4B 0D 0A" sixteen to a line. With Timestamps each line
// begins with its first byte's arrival time ("12:03:11.042 "). A line that
// never ends is broken after kMaxLineBytes bytes, so that nothing waits for
// its end. Text sent by the user (echo) is on lines of its own, marked.
class MonitorText {
public:
    explicit MonitorText(const MonitorSettings& settings);

    static constexpr int kMaxLineBytes = 4096;

    // The text `chunk` adds to what was shown; it may end inside a line.
    QString add(const MonitorChunk& chunk);
    // `note` on a line of its own (a line that was open is ended first).
    QString note(const MonitorNote& note);
    // Everything a batch adds, notes in their places.
    QString add(const MonitorBatch& batch);

private:
    MonitorSettings S;
    QByteArray Pending;   // the start of a UTF-8 sequence
    int LineBytes = 0;    // bytes on the open line
    bool LineOpen = false;
    bool LastSent = false;
};
