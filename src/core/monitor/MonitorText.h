#pragma once

#include "monitor/MonitorSettings.h"
#include "monitor/SerialMonitor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Turns what crossed the line into the text a monitor shows, chunk after
// chunk: UTF-8 (a sequence split between two chunks is held until it ends),
// an invalid byte as \xNN, control characters other than line feed and tab
// visible (\r as \r is dropped before \n; others as \xNN; a C1 control as
// \u0085); or, with Hex, the bytes as "4F 4B 0D 0A" sixteen to a line. With
// Timestamps each line begins with its first byte's arrival time
// ("12:03:11.042 ", local time). A line that never ends is broken after
// kMaxLineBytes bytes, so that nothing waits for its end. Text sent by the
// user (echo, only with Echo on) is on lines of its own, marked with
// kSentMark; a note is on a line of its own between "— " and " —".
class MonitorText {
public:
    explicit MonitorText(const MonitorSettings& settings);

    static constexpr int kMaxLineBytes = 4096;
    static constexpr int kHexBytesPerLine = 16;
    static constexpr char16_t kSentMark[] = u"→ ";

    // The text `chunk` adds to what was shown; it may end inside a line.
    QString add(const MonitorChunk& chunk);
    // `note` on a line of its own (a line that was open is ended first).
    QString note(const MonitorNote& note);
    // Everything a batch adds, notes in their places.
    QString add(const MonitorBatch& batch);

    // The display changes from the next byte on (Hex, Timestamps, Echo); a
    // change between text and hex starts a new line. Bytes of a sequence
    // held back are not lost: they are shown in the new form.
    void setSettings(const MonitorSettings& settings);
    const MonitorSettings& settings() const { return S; }

    // "12:03:11.042": `atMs` (milliseconds since the epoch) in local time.
    static QString timeText(qint64 atMs);

private:
    // The start of a UTF-8 sequence and a carriage return not yet known to
    // end the line.
    struct Held {
        uint8_t Bytes[4] = {};
        int Have = 0;
        int Need = 0;    // continuation bytes still to come
        uint8_t Lo = 0;  // the range the next one must be in
        uint8_t Hi = 0;
        uint32_t CodePoint = 0;
        bool Cr = false;
    };

    void addTo(QString& out, const MonitorChunk& chunk);
    void noteTo(QString& out, const MonitorNote& note);
    void text(QString& out, Held& h, const uint8_t* p, const uint8_t* end, qint64 at);
    void hex(QString& out, const uint8_t* p, const uint8_t* end, qint64 at);
    void sent(QString& out, const MonitorChunk& chunk);
    void heldAsHex(QString& out, qint64 at);
    void openLine(QString& out, qint64 at, bool empty = false);
    void lineFeed(QString& out, qint64 at);
    void endLine(QString& out);
    void cutLine(QString& out);
    void flushInvalid(QString& out, Held& h, qint64 at);
    void appendTime(QString& out, qint64 atMs);

    MonitorSettings S;
    Held Board;
    int LineBytes = 0;     // bytes on the open line
    bool LineOpen = false;
    // The open line was ended by a note, an echo or a mode change rather than
    // by its own line feed, which then ends nothing more.
    bool LineCut = false;
    bool Marking = false;  // the open line is the user's (echo)
    bool HexShown = false; // the form the open line is in
    // Local time's offset for the hour of `OffsetHour`.
    qint64 OffsetHour = -1;
    qint64 OffsetMs = 0;
};
