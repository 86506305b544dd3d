// What a serial monitor shows of the bytes that came: UTF-8 held across
// chunks, invalid bytes and control characters visible, long lines in
// pieces, hex, timestamps, notes and echo lines in their places.

#include "TestSupport.h"
#include "monitor/MonitorText.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

MonitorSettings Display(bool hex = false, bool timestamps = false, bool echo = false)
{
    MonitorSettings s;
    s.Hex = hex;
    s.Timestamps = timestamps;
    s.Echo = echo;
    return s;
}

MonitorChunk Board(const QByteArray& bytes, qint64 at = 0)
{
    return MonitorChunk{at, bytes, false};
}

MonitorChunk Sent(const QByteArray& bytes, qint64 at = 0)
{
    return MonitorChunk{at, bytes, true};
}

QString Whole(const QByteArray& bytes, const MonitorSettings& s = Display())
{
    MonitorText t(s);
    return t.add(Board(bytes));
}

// The same bytes cut into `cuts` pieces (the byte offsets where a new chunk begins).
QString InPieces(const QByteArray& bytes, const std::vector<qsizetype>& cuts, const MonitorSettings& s = Display())
{
    MonitorText t(s);
    QString out;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        out += t.add(Board(bytes.mid(from, cut - from)));
        from = cut;
    }
    return out + t.add(Board(bytes.mid(from)));
}

// "12:03:11.042 " as a clock shows the local time.
QString Clock(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// ---------------------------------------------------------------------------

TEST(MonitorText, BytesBecomeVisibleText)
{
    struct Case {
        const char* Name;
        QByteArray In;
        QString Out;
    };
    const Case cases[] = {
        {"lines", "hello\nworld\n", QStringLiteral("hello\nworld\n")},
        {"crlf", "a\r\nb\r\n", QStringLiteral("a\nb\n")},
        {"lone cr", "a\rb\n", QStringLiteral("a\\rb\n")},
        {"cr cr lf", "a\r\r\n", QStringLiteral("a\\r\n")},
        {"tab kept", "a\tb\n", QStringLiteral("a\tb\n")},
        {"controls", QByteArray("\x00\x01\x1b[31m\x7f\n", 9), QStringLiteral("\\x00\\x01\\x1B[31m\\x7F\n")},
        {"multibyte", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n", QStringLiteral("ä€😀\n")},
        {"c1 control", "a\xc2\x85z", QStringLiteral("a\\u0085z")},
        {"invalid bytes", "\xff\xfe\x80", QStringLiteral("\\xFF\\xFE\\x80")},
        {"overlong", "\xc0\xaf\xe0\x80\xaf", QStringLiteral("\\xC0\\xAF\\xE0\\x80\\xAF")},
        {"surrogate", "\xed\xa0\x80", QStringLiteral("\\xED\\xA0\\x80")},
        {"past U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80")},
        {"broken off", "\xe2\x82" "A\xf0\x9f\n", QStringLiteral("\\xE2\\x82A\\xF0\\x9F\n")},
        {"lead after lead", "\xe2\xc3\xa4", QStringLiteral("\\xE2ä")},
        {"empty lines", "\n\r\n\n", QStringLiteral("\n\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Whole(c.In), c.Out);
    }
}

TEST(MonitorText, ASequenceSplitBetweenChunksAtAnyPlaceComesOutWhole)
{
    const QByteArray texts[] = {
        "a\xc3\xa4" "b\xe2\x82\xac" "c\xf0\x9f\x98\x80\r\nd",
        "\xff\xe2\x82" "A\r\xf4\x8f\xbf\xbf\x1b\n",
        "\xed\x9f\xbf\xed\xa0\x80\xe0\xa0\x80\r",
    };
    for (const QByteArray& text : texts) {
        const QString whole = Whole(text);
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            EXPECT_EQ(InPieces(text, {cut}), whole) << "cut at " << cut;
        for (qsizetype a = 1; a < text.size(); ++a) {
            for (qsizetype b = a + 1; b < text.size(); ++b)
                ASSERT_EQ(InPieces(text, {a, b}), whole) << "cuts at " << a << ", " << b;
        }
        std::vector<qsizetype> everyByte;
        for (qsizetype i = 1; i < text.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(InPieces(text, everyByte), whole);
    }
}

TEST(MonitorText, ALineThatNeverEndsComesOutInPiecesOf4096Bytes)
{
    // 10 MB without a break, in the chunks a read brings.
    const qsizetype total = 10 * 1024 * 1024;
    QByteArray flood(total, '\0');
    for (qsizetype i = 0; i < total; ++i)
        flood[i] = static_cast<char>('!' + i % 94);
    MonitorText t(Display());
    QString out;
    for (qsizetype at = 0; at < total; at += 65536)
        out += t.add(Board(flood.mid(at, 65536)));
    const QStringList pieces = out.split(QLatin1Char('\n'));
    ASSERT_EQ(pieces.size(), total / MonitorText::kMaxLineBytes);
    for (const QString& piece : pieces)
        ASSERT_EQ(piece.size(), MonitorText::kMaxLineBytes);
    EXPECT_EQ(pieces.join(QString()).toLatin1(), flood);

    struct Case {
        const char* Name;
        QByteArray In;
        QStringList Lines;
    };
    const QByteArray full(MonitorText::kMaxLineBytes, 'a');
    const Case cases[] = {
        // A line of exactly the length ends where it ends: no empty line.
        {"exactly 4096 then lf", full + "\n" + "b\n", {QString(full), "b", ""}},
        {"exactly 4096 then crlf", full + "\r\n" + "b", {QString(full), "b"}},
        {"4097", full + "a\n", {QString(full), "a", ""}},
        // A character is not cut: the piece is a little longer.
        {"euro across the end", full.left(4095) + "\xe2\x82\xac" + "b",
         {QString(full.left(4095)) + QStringLiteral("€"), "b"}},
        {"invalid bytes count as one each", QByteArray(4096, '\xff') + "b",
         {QString(QStringLiteral("\\xFF").repeated(4096)), "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Whole(c.In).split(QLatin1Char('\n')), c.Lines);
    }
}

TEST(MonitorText, HexShowsSixteenBytesToALineAcrossChunks)
{
    QByteArray bytes;
    for (int i = 0; i < 20; ++i)
        bytes += static_cast<char>(i * 13);
    const QString expected = QStringLiteral("00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3\nD0 DD EA F7");
    EXPECT_EQ(Whole(bytes, Display(true)), expected);
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(InPieces(bytes, {cut}, Display(true)), expected) << cut;
    // Line feeds are bytes like any other.
    EXPECT_EQ(Whole("OK\r\n", Display(true)), QStringLiteral("4F 4B 0D 0A"));
}

TEST(MonitorText, EachLineBeginsWithItsFirstBytesArrivalTime)
{
    const qint64 t0 = QDateTime(QDate(2026, 3, 14), QTime(12, 3, 11, 42)).toMSecsSinceEpoch();
    const qint64 t1 = t0 + 1005;
    const qint64 t2 = t0 + 3600 * 1000 + 7;
    MonitorText t(Display(false, true));
    QString out = t.add(Board("ab", t0));
    out += t.add(Board("c\nd", t1));
    out += t.add(Board("e\n\n", t2));
    EXPECT_EQ(out, Clock(t0) + " abc\n" + Clock(t1) + " de\n" + Clock(t2) + "\n");
    EXPECT_EQ(MonitorText::timeText(t0), QStringLiteral("12:03:11.042"));

    // Hex lines too, and notes.
    MonitorText h(Display(true, true));
    QString hex = h.add(Board(QByteArray(17, 'A'), t0));
    hex += h.note(MonitorNote{t1, QStringLiteral("port is back"), false});
    EXPECT_EQ(hex, Clock(t0) + " " + QStringLiteral("41 ").repeated(15) + "41\n" + Clock(t0) + " 41\n" + Clock(t1) +
                       QStringLiteral(" — port is back —\n"));
}

TEST(MonitorText, NotesAndEchoLinesAreLinesOfTheirOwn)
{
    const MonitorNote away{0, QStringLiteral("port went away, waiting for it"), false};
    struct Step {
        bool Note;
        MonitorChunk Chunk;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        QString Out;
    };
    const Case cases[] = {
        {"note ends an open line", {{false, Board("abc")}, {true, {}}, {false, Board("def\n")}},
         QStringLiteral("abc\n— port went away, waiting for it —\ndef\n")},
        {"the open line's own lf ends nothing more", {{false, Board("abc")}, {true, {}}, {false, Board("\nx\n")}},
         QStringLiteral("abc\n— port went away, waiting for it —\nx\n")},
        {"nor its crlf", {{false, Board("abc\r")}, {true, {}}, {false, Board("\nx")}},
         QStringLiteral("abc\n— port went away, waiting for it —\nx")},
        {"note between lines", {{false, Board("abc\n")}, {true, {}}, {false, Board("\n")}},
         QStringLiteral("abc\n— port went away, waiting for it —\n\n")},
        {"echo", {{false, Board("abc")}, {false, Sent("hi\n")}, {false, Board("def\n")}},
         QStringLiteral("abc\n→ hi\ndef\n")},
        {"echo of crlf and cr", {{false, Sent("one\r\n")}, {false, Sent("two\r")}, {false, Sent("three")}},
         QStringLiteral("→ one\n→ two\n→ three\n")},
        {"echo of several lines and controls", {{false, Sent("a\nb\x01\n")}}, QStringLiteral("→ a\n→ b\\x01\n")},
        {"an empty line sent", {{false, Sent("\n")}}, QStringLiteral("→ \n")},
        {"the board's lf after an echo", {{false, Board("abc")}, {false, Sent("x\n")}, {false, Board("\ndef")}},
         QStringLiteral("abc\n→ x\ndef")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MonitorText t(Display(false, false, true));
        QString out;
        for (const Step& s : c.Steps)
            out += s.Note ? t.note(away) : t.add(s.Chunk);
        EXPECT_EQ(out, c.Out);
    }
    // Without echo nothing sent is shown.
    MonitorText quiet(Display());
    QString shown = quiet.add(Board("ab"));
    shown += quiet.add(Sent("hi\n"));
    shown += quiet.add(Board("c\n"));
    EXPECT_EQ(shown, QStringLiteral("abc\n"));
    // Echo in hex.
    MonitorText hex(Display(true, false, true));
    shown = hex.add(Board("A"));
    shown += hex.add(Sent("hi\n"));
    EXPECT_EQ(shown, QStringLiteral("41\n→ 68 69 0A\n"));
}

TEST(MonitorText, ABatchPlacesItsNotesBetweenItsChunks)
{
    MonitorBatch b;
    b.Chunks = {Board("one\n"), Board("two"), Board("\n")};
    const auto note = [](const char* text) { return MonitorNote{0, QString::fromLatin1(text), true}; };
    b.Notes = {{0, note("first")}, {2, note("inside")}, {3, note("last")}, {3, note("after it")}};
    MonitorText t(Display());
    EXPECT_EQ(t.add(b), QStringLiteral("— first —\none\ntwo\n— inside —\n— last —\n— after it —\n"));
}

TEST(MonitorText, ADisplayThatChangesFormStartsANewLineAndLosesNoByte)
{
    MonitorText t(Display());
    QString out = t.add(Board("a\xe2"));
    MonitorSettings hex = Display(true);
    t.setSettings(hex);
    out += t.add(Board("\x82\xac"));
    t.setSettings(Display());
    out += t.add(Board("b\n"));
    EXPECT_EQ(out, QStringLiteral("a\nE2 82 AC\nb\n"));
}

}  // namespace
