#include "projects/TextLines.h"

#include "Errors.h"

#include <QStringDecoder>

namespace {

constexpr qint64 kChunkBytes = qint64{64} * 1024;
// How much of the start of a file without a mark shows whether it is UTF-16.
constexpr qsizetype kSampleBytes = 256;

bool IsLineEnd(char16_t unit)
{
    return unit == u'\r' || unit == u'\n';
}

}  // namespace

TextLineReader::TextLineReader(const QString& path, Limits limits) : m_path(path), m_file(path), m_limits(limits)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, m_file.errorString()));
}

bool TextLineReader::fill()
{
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    const qsizetype kept = m_buffer.size();
    m_buffer.resize(kept + kChunkBytes);
    // A failing read must surface as an error, not as a short file.
    const qint64 got = m_file.read(m_buffer.data() + kept, kChunkBytes);
    if (got < 0)
        throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(m_path, m_file.errorString()));
    m_buffer.resize(kept + got);
    m_fileBytes += got;
    return got > 0;
}

TextLineReader::Read TextLineReader::begin()
{
    m_begun = true;
    // A file that says it is too large is refused before it is read; one
    // that does not say (a device, a growing file) when it gets there.
    if (m_file.size() > m_limits.FileBytes)
        return m_stop = Read::FileTooLarge;
    fill();
    if (m_fileBytes > m_limits.FileBytes)
        return m_stop = Read::FileTooLarge;
    const QByteArray head = m_buffer.left(kSampleBytes);
    if (head.startsWith("\xEF\xBB\xBF")) {
        m_pos = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LE;
        m_pos = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BE;
        m_pos = 2;
    } else {
        // UTF-8 and the 8-bit code pages have no zero bytes in a text; UTF-16
        // of Latin text has one in the high byte of nearly every unit and
        // seldom one in the low byte. Zeros on both sides are no text at all.
        qsizetype evenZeros = 0;
        qsizetype oddZeros = 0;
        for (qsizetype i = 0; i + 1 < head.size(); i += 2) {
            evenZeros += head.at(i) == '\0';
            oddZeros += head.at(i + 1) == '\0';
        }
        if (oddZeros > 2 * evenZeros)
            m_encoding = Encoding::Utf16LE;
        else if (evenZeros > 2 * oddZeros)
            m_encoding = Encoding::Utf16BE;
    }
    m_width = m_encoding == Encoding::Utf8 ? 1 : 2;
    return Read::Line;
}

char16_t TextLineReader::unitAt(qsizetype at) const
{
    const auto byte = [&](qsizetype i) { return static_cast<char16_t>(static_cast<uchar>(m_buffer.at(i))); };
    switch (m_encoding) {
    case Encoding::Utf16LE:
        return static_cast<char16_t>(byte(at) | byte(at + 1) << 8);
    case Encoding::Utf16BE:
        return static_cast<char16_t>(byte(at) << 8 | byte(at + 1));
    case Encoding::Utf8:
        break;
    }
    return byte(at);
}

QString TextLineReader::decode(const QByteArray& bytes) const
{
    if (m_encoding == Encoding::Utf8)
        return QString::fromUtf8(bytes);
    // Line by line is exact: no unit of a surrogate pair is a CR or an LF.
    // The file's own mark is gone already; one at the start of a line is text.
    QStringDecoder decoder(m_encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

TextLineReader::Read TextLineReader::next(QString& line)
{
    line.clear();
    if (!m_begun && begin() != Read::Line)
        return m_stop;
    if (m_stop != Read::Line)
        return m_stop;
    QByteArray bytes;
    for (;;) {
        if (m_buffer.size() - m_pos < m_width) {
            if (!fill())
                break;
            if (m_fileBytes > m_limits.FileBytes)
                return m_stop = Read::FileTooLarge;
            continue;
        }
        if (m_skipLf) {
            m_skipLf = false;
            if (unitAt(m_pos) == u'\n') {
                m_pos += m_width;
                continue;
            }
        }
        // The whole units up to the line's end or the end of what was read.
        const qsizetype lastUnit = m_buffer.size() - m_width;
        qsizetype end = m_pos;
        while (end <= lastUnit && !IsLineEnd(unitAt(end)))
            end += m_width;
        bytes.append(m_buffer.constData() + m_pos, end - m_pos);
        if (bytes.size() > m_limits.LineBytes)
            return m_stop = Read::LineTooLong;
        m_pos = end;
        if (end <= lastUnit) {
            m_skipLf = unitAt(end) == u'\r';
            m_pos += m_width;
            line = decode(bytes);
            return Read::Line;
        }
    }
    // The end of the file: a last line without its end, and an odd byte of
    // UTF-16 that is left over, belong to the last line.
    bytes.append(m_buffer.constData() + m_pos, m_buffer.size() - m_pos);
    m_pos = m_buffer.size();
    if (bytes.size() > m_limits.LineBytes)
        return m_stop = Read::LineTooLong;
    if (bytes.isEmpty())
        return Read::End;
    line = decode(bytes);
    return Read::Line;
}

QStringList ReadTextLines(const QString& path)
{
    TextLineReader reader(path, {});
    QStringList lines;
    QString line;
    while (reader.next(line) == TextLineReader::Read::Line)
        lines.append(line);
    return lines;
}

QStringList SplitTextLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}
