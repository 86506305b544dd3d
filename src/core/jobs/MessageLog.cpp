/*
 * Builds log entries and passes them through write() to the main or debug sink, dropping them when
 * that sink is null; the recording sink joins kept entries back into text and lines.
 */
#include "jobs/MessageLog.h"

QString RecordingSink::text() const
{
    QString out;
    for (const LogEntry& e : Entries) {
        out += e.Text;
        if (e.LineBreak)
            out += QLatin1Char('\n');
    }
    return out;
}

QStringList RecordingSink::lines() const
{
    // "a\n" splits into "a" and an empty piece, which is dropped; an empty log likewise gives no
    // lines.
    QStringList out = text().split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.back().isEmpty())
        out.pop_back();
    return out;
}

void MessageLog::write(LogSink* sink, LogEntry entry)
{
    if (!sink)
        return;
    // Clears the meaningless upper bits: 0x13 becomes 0x03.
    entry.Styles &= 0x0F;
    sink->append(entry);
}

void MessageLog::LogLine(uint8_t styles, QRgb colour, const QString& text)
{
    write(Main, LogEntry{styles, colour, 0, text, true});
}

void MessageLog::LogText(uint8_t styles, QRgb colour, const QString& text, bool lineBreak)
{
    write(Main, LogEntry{styles, colour, 0, text, lineBreak});
}

void MessageLog::LogTextSized(uint8_t styles, QRgb colour, int size, const QString& text, bool lineBreak)
{
    write(Main, LogEntry{styles, colour, size, text, lineBreak});
}

void MessageLog::DebugMessage(uint8_t styles, QRgb colour, const QString& text)
{
    write(Debug, LogEntry{styles, colour, 0, text, true});
}

void MessageLog::ClearMain()
{
    if (Main)
        Main->clear();
}
