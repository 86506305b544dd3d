/*
 * Turns received and echoed bytes into display text piece by piece. Each call returns only what is
 * new, while the open line, a cut line feed and unfinished bytes are remembered between calls, so
 * chunks and notes must be passed in the order they happened and the results joined in that order.
 * Received bytes go through the text or the hex form; an echo uses the same two forms, but on
 * marked lines of its own. Lines are opened only when there is something to put on them, which is
 * when the time and the mark are written.
 */
#include "monitor/MonitorText.h"

#include <QDateTime>

#include <algorithm>
#include <numeric>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr qint64 kHourMs = 3600000;
constexpr qint64 kDayMs = 24 * kHourMs;

bool Printable(uint8_t b)
{
    return (b >= 0x20 && b < 0x7F) || b == '\t';
}

void AppendEscape(QString& out, uint8_t b)
{
    const char text[4] = {'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 15]};
    out.append(QLatin1StringView(text, 4));
}

void AppendCodePoint(QString& out, uint32_t cp)
{
    if (cp >= 0x80 && cp < 0xA0) {
        // A C1 control would act on a terminal (0x9B starts a sequence).
        const char text[6] = {'\\', 'u', '0', '0', kHexDigits[cp >> 4], kHexDigits[cp & 15]};
        out.append(QLatin1StringView(text, 6));
    } else if (cp > 0xFFFF) {
        // QString holds UTF-16, so a code point above 0xFFFF takes two units: U+1F600 becomes D83D
        // DE00.
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(static_cast<char16_t>(cp)));
    }
}

// "12:03:11.042" for a time of day in milliseconds.
void AppendClock(QString& out, qint64 dayMs, bool space)
{
    // Needs 0 <= dayMs < kDayMs, which DayMs() ensures, so that the hour fits two digits. 43391042
    // gives 12 h, 3 min, 11 s and 42 ms: "12:03:11.042".
    const int ms = static_cast<int>(dayMs % 1000);
    const int s = static_cast<int>(dayMs / 1000 % 60);
    const int m = static_cast<int>(dayMs / 60000 % 60);
    const int h = static_cast<int>(dayMs / kHourMs);
    const char text[13] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                           static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), ':',
                           static_cast<char>('0' + s / 10), static_cast<char>('0' + s % 10), '.',
                           static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                           static_cast<char>('0' + ms % 10), ' '};
    out.append(QLatin1StringView(text, space ? 13 : 12));
}

qint64 LocalOffsetMs(qint64 atMs)
{
    return static_cast<qint64>(QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc()) * 1000;
}

qint64 DayMs(qint64 localMs)
{
    // % keeps the sign of its left side, so a time before the epoch needs the second step: -1
    // becomes 86399999, which is 23:59:59.999.
    return ((localMs % kDayMs) + kDayMs) % kDayMs;
}

}  // namespace

MonitorText::MonitorText(const MonitorSettings& settings) : S(settings), HexShown(settings.Hex) {}

void MonitorText::setSettings(const MonitorSettings& settings)
{
    // Only stored here. addTo() notices a change of form by comparing HexShown with the new value
    // when the next received chunk comes.
    S = settings;
}

QString MonitorText::timeText(qint64 atMs)
{
    QString out;
    AppendClock(out, DayMs(atMs + LocalOffsetMs(atMs)), false);
    return out;
}

QString MonitorText::add(const MonitorChunk& chunk)
{
    QString out;
    addTo(out, chunk);
    return out;
}

QString MonitorText::note(const MonitorNote& note)
{
    QString out;
    noteTo(out, note);
    return out;
}

QString MonitorText::add(const MonitorBatch& batch)
{
    const qsizetype bytes = std::accumulate(batch.Chunks.begin(), batch.Chunks.end(), qsizetype(0),
                                            [](qsizetype n, const MonitorChunk& c) { return n + c.Bytes.size(); });
    QString out;
    out.reserve(bytes + bytes / 8 + 64);
    size_t next = 0;
    // Runs one step past the last chunk, so that notes placed after it (Before equal to the number
    // of chunks) are written too.
    for (size_t i = 0; i <= batch.Chunks.size(); ++i) {
        for (; next < batch.Notes.size() && batch.Notes[next].Before <= i; ++next)
            noteTo(out, batch.Notes[next].Note);
        if (i < batch.Chunks.size())
            addTo(out, batch.Chunks[i]);
    }
    for (; next < batch.Notes.size(); ++next)
        noteTo(out, batch.Notes[next].Note);
    return out;
}

void MonitorText::addTo(QString& out, const MonitorChunk& chunk)
{
    if (chunk.Sent) {
        sent(out, chunk);
        return;
    }
    if (HexShown != S.Hex)
        cutLine(out);
    HexShown = S.Hex;
    const auto* p = reinterpret_cast<const uint8_t*>(chunk.Bytes.constData());
    const uint8_t* end = p + chunk.Bytes.size();
    if (S.Hex) {
        // The held bytes arrived before this chunk, so they have to be written first.
        heldAsHex(out, chunk.AtMs);
        hex(out, p, end, chunk.AtMs);
    } else {
        text(out, Board, p, end, chunk.AtMs);
    }
}

void MonitorText::noteTo(QString& out, const MonitorNote& note)
{
    cutLine(out);
    openLine(out, note.AtMs);
    out.append(u"— ");
    out.append(note.Text);
    out.append(u" —\n");
    LineOpen = false;
}

void MonitorText::openLine(QString& out, qint64 at, bool empty)
{
    if (LineOpen)
        return;
    LineOpen = true;
    // Bytes counted while no line was open are forgotten here; a caller that needs one of them
    // counted sets it again afterwards.
    LineBytes = 0;
    if (S.Timestamps)
        appendTime(out, at);
    if (Marking)
        out.append(QStringView(kSentMark));
    if (empty && S.Timestamps && !Marking)
        out.chop(1); // no trailing blank on an empty line
}

void MonitorText::endLine(QString& out)
{
    out.append(QLatin1Char('\n'));
    LineOpen = false;
    LineBytes = 0;
}

void MonitorText::cutLine(QString& out)
{
    if (!LineOpen)
        return;
    endLine(out);
    // Set only if a line was really open; otherwise an earlier cut stays remembered until the
    // board's line feed or further output settles it.
    LineCut = true;
}

void MonitorText::appendTime(QString& out, qint64 atMs)
{
    // The offset is looked up once per hour of epoch time, and the lines that follow within that
    // hour reuse it.
    const qint64 hour = atMs / kHourMs;
    if (hour != OffsetHour) {
        OffsetHour = hour;
        OffsetMs = LocalOffsetMs(atMs);
    }
    AppendClock(out, DayMs(atMs + OffsetMs), true);
}

void MonitorText::flushInvalid(QString& out, Held& h, qint64 at)
{
    // A note or an echo may have ended the line since these bytes came, so one is opened again if
    // needed.
    openLine(out, at);
    for (int i = 0; i < h.Have; ++i)
        AppendEscape(out, h.Bytes[i]);
    h.Have = 0;
    h.Need = 0;
}

void MonitorText::text(QString& out, Held& h, const uint8_t* p, const uint8_t* end, qint64 at)
{
    // A pending sequence is settled first, then a held carriage return, and only then is the byte
    // looked at by itself. A branch that goes on without advancing p has cleared what was held, so
    // the same byte gets further on the next round.
    while (p < end) {
        const uint8_t b = *p;
        if (h.Need > 0) {
            if (b < h.Lo || b > h.Hi) {
                // The sequence broke off: its bytes are invalid, and `b`
                // starts afresh.
                flushInvalid(out, h, at);
                continue;
            }
            h.Bytes[h.Have++] = b;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            h.CodePoint = (h.CodePoint << 6) | (b & 0x3F);
            // Only the first continuation byte can have a narrower range; the others take the full
            // one.
            h.Lo = 0x80;
            h.Hi = 0xBF;
            ++LineBytes;
            ++p;
            if (--h.Need == 0) {
                openLine(out, at);
                AppendCodePoint(out, h.CodePoint);
                h.Have = 0;
            }
            continue;
        }
        if (h.Cr) {
            h.Cr = false;
            if (b == '\n') {
                ++p;
                lineFeed(out, at);
                continue;
            }
            // A carriage return of its own, shown; past the line's length it
            // begins the next piece.
            if (LineBytes > kMaxLineBytes && LineOpen)
                endLine(out);
            // openLine() sets the count to 0, which would lose the carriage return counted when it
            // was held, so a new line starts at 1.
            const bool fresh = !LineOpen;
            openLine(out, at);
            if (fresh)
                LineBytes = 1;
            out.append(u"\\r");
            LineCut = false;
            continue; // `b` as any other byte
        }
        if (b == '\n') {
            ++p;
            lineFeed(out, at);
            continue;
        }
        if (b == '\r') {
            // Held: before a line feed it is the line's end.
            ++p;
            ++LineBytes;
            h.Cr = true;
            continue;
        }
        LineCut = false;
        // Checked when a further byte comes, not when the line gets full: a line feed right after
        // 4096 bytes then ends that line without adding an empty one. A sequence already begun is
        // not split, so a line can run a few bytes over.
        if (LineBytes >= kMaxLineBytes && LineOpen)
            endLine(out);
        openLine(out, at);
        if (Printable(b)) {
            const uint8_t* run = p;
            // At least 1 past p, since an open line is below the limit here and a new one has
            // count 0; the run therefore takes at least `b`.
            const uint8_t* limit = p + std::min<qint64>(end - p, kMaxLineBytes - LineBytes);
            while (run < limit && Printable(*run))
                ++run;
            out.append(QLatin1StringView(reinterpret_cast<const char*>(p), run - p));
            LineBytes += static_cast<int>(run - p);
            p = run;
            continue;
        }
        ++p;
        ++LineBytes;
        if (b < 0x80) {
            AppendEscape(out, b);
        } else {
            // The lead byte sets how many continuation bytes follow and the
            // range of the first (no overlong forms, no surrogates, nothing
            // past U+10FFFF).
            h.Bytes[0] = b;
            h.Have = 1;
            h.Lo = 0x80;
            h.Hi = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                h.Need = 1;
                h.CodePoint = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                h.Need = 2;
                h.CodePoint = b & 0x0F;
                if (b == 0xE0)
                    h.Lo = 0xA0;
                else if (b == 0xED)
                    h.Hi = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                h.Need = 3;
                h.CodePoint = b & 0x07;
                if (b == 0xF0)
                    h.Lo = 0x90;
                else if (b == 0xF4)
                    h.Hi = 0x8F;
            } else {
                // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so the byte is shown as
                // an escape at once.
                flushInvalid(out, h, at);
            }
        }
    }
}

void MonitorText::lineFeed(QString& out, qint64 at)
{
    // An open line is ended, and with none open the feed makes an empty line. After a cut it does
    // neither: "AB", a note, then a line feed leave no blank line behind the note.
    if (LineOpen) {
        endLine(out);
    } else if (!LineCut) {
        openLine(out, at, true);
        endLine(out);
    }
    // else: the line was ended for it already
    LineCut = false;
}

void MonitorText::heldAsHex(QString& out, qint64 at)
{
    // What the text form held back when the display turned to hex.
    uint8_t held[5];
    int n = 0;
    for (int i = 0; i < Board.Have; ++i)
        held[n++] = Board.Bytes[i];
    if (Board.Cr)
        held[n++] = '\r';
    // Cleared so that a later change back to text starts afresh and does not show these bytes
    // twice.
    Board = Held();
    if (n > 0)
        hex(out, held, held + n, at);
}

void MonitorText::hex(QString& out, const uint8_t* p, const uint8_t* end, qint64 at)
{
    LineCut = false;
    for (; p < end; ++p) {
        // The blank goes before each pair but a line's first, so no line ends in one.
        if (LineOpen && LineBytes > 0) {
            out.append(QLatin1Char(' '));
        } else {
            openLine(out, at);
        }
        const char pair[2] = {kHexDigits[*p >> 4], kHexDigits[*p & 15]};
        out.append(QLatin1StringView(pair, 2));
        if (++LineBytes == kHexBytesPerLine)
            endLine(out);
    }
}

void MonitorText::sent(QString& out, const MonitorChunk& chunk)
{
    if (!S.Echo)
        return;
    // Comes after the check for Echo: with it off, a send leaves the board's open line alone.
    cutLine(out);
    // Whether a line feed of the board still has a line to end.
    const bool boardCut = LineCut;
    // Otherwise a line feed at the start of the sent text would be taken for the end of the
    // board's cut line and not be shown.
    LineCut = false;
    Marking = true;
    const auto* p = reinterpret_cast<const uint8_t*>(chunk.Bytes.constData());
    const uint8_t* end = p + chunk.Bytes.size();
    if (S.Hex) {
        hex(out, p, end, chunk.AtMs);
    } else {
        // Separate from Board, so that a sequence the board has half sent survives the echo and
        // can still be completed.
        Held h;
        text(out, h, p, end, chunk.AtMs);
        // The sent text ends with its chunk, so nothing can complete a sequence still open here.
        if (h.Have > 0)
            flushInvalid(out, h, chunk.AtMs);
        // A carriage return at the end was the line's ending.
        if (h.Cr)
            openLine(out, chunk.AtMs);
    }
    if (LineOpen)
        endLine(out);
    Marking = false;
    // Given back so that a line feed the board sends after the echo ends nothing more if its line
    // was cut.
    LineCut = boardCut;
}
