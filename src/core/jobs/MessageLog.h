#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// 0xRRGGBB, as QRgb without the alpha byte (the core does not link QtGui).
using QRgb = uint32_t;

// Style bits of a log entry; bits 4..7 carry no meaning.
enum LogStyle : uint8_t {
    fsNone = 0,
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};

namespace LogColor {
inline constexpr QRgb Black = 0x000000;
inline constexpr QRgb Red = 0xFF0000;
inline constexpr QRgb Green = 0x008000;
inline constexpr QRgb Olive = 0x808000;
inline constexpr QRgb Blue = 0x0000FF;
inline constexpr QRgb Grey = 0x808080;
}  // namespace LogColor

struct LogEntry {
    uint8_t Styles = 0; // only bits 0..3 are kept
    QRgb Colour = LogColor::Black;
    int Size = 0;       // font size in points; 0 keeps the size at the end of the log
    QString Text;
    bool LineBreak = true;

    bool operator==(const LogEntry&) const = default;
};

// Where a log's entries go: a widget, a terminal, a test's recorder.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void append(const LogEntry& entry) = 0;
    virtual void clear() = 0;
};

// Keeps every entry; the text view joins entries as the log shows them.
class RecordingSink : public LogSink {
public:
    std::vector<LogEntry> Entries;

    void append(const LogEntry& entry) override { Entries.push_back(entry); }
    void clear() override { Entries.clear(); }

    // The log's text, a "\n" wherever an entry ends its line.
    QString text() const;
    // The log's lines; a trailing unfinished line is included.
    QStringList lines() const;
};

// The four writers over the main log and the debug log. The debug sink may be
// null (no debug window): DebugMessage then does nothing.
class MessageLog {
public:
    LogSink* Main = nullptr;
    LogSink* Debug = nullptr;

    void LogLine(uint8_t styles, QRgb colour, const QString& text);
    void LogText(uint8_t styles, QRgb colour, const QString& text, bool lineBreak);
    void LogTextSized(uint8_t styles, QRgb colour, int size, const QString& text, bool lineBreak);
    void DebugMessage(uint8_t styles, QRgb colour, const QString& text);
    void ClearMain();

private:
    void write(LogSink* sink, LogEntry entry);
};
