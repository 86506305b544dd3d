#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <limits>

// Reads a text file one line at a time, the way the project files are written
// by their tools on any system: a line ends at CR, LF or CR LF; a final line
// without an ending still counts. The encoding comes from a byte order mark
// (UTF-8, UTF-16 LE or BE; the mark is dropped), else from the zero bytes
// that UTF-16 has near the start, else it is UTF-8. Only the line being read
// is held, so a caller that bounds the reader bounds its memory.
class TextLineReader {
public:
    // Where the reader stops; a bound of the largest qint64 is none.
    struct Limits {
        qint64 FileBytes = std::numeric_limits<qint64>::max();
        qint64 LineBytes = std::numeric_limits<qint64>::max();  // in bytes of the file, without the line end
    };
    enum class Read { Line, End, FileTooLarge, LineTooLong };

    // Throws FileError when the file cannot be opened.
    TextLineReader(const QString& path, Limits limits);

    // The next line into `line` (Line), or why there is none. A file beyond
    // a bound stops the reader for good. Throws FileError when a read fails.
    Read next(QString& line);

private:
    enum class Encoding { Utf8, Utf16LE, Utf16BE };

    // Reads the first chunk and takes the encoding from it.
    Read begin();
    // Appends the next chunk to the unread bytes; false at the end of the file.
    bool fill();
    // The unit at byte index `at` of the buffer (a byte, or a UTF-16 unit).
    char16_t unitAt(qsizetype at) const;
    QString decode(const QByteArray& bytes) const;

    QString m_path;
    QFile m_file;
    Limits m_limits;
    Encoding m_encoding = Encoding::Utf8;
    qsizetype m_width = 1;  // bytes per unit
    QByteArray m_buffer;
    qsizetype m_pos = 0;    // first unread byte of the buffer
    qint64 m_fileBytes = 0; // read so far
    bool m_begun = false;
    bool m_skipLf = false;  // the last line ended with CR: an LF right after it is part of that end
    Read m_stop = Read::Line;  // Line: not stopped
};

// The whole file as lines, with the rules of TextLineReader and no bounds.
// Throws FileError when the file cannot be opened or read.
QStringList ReadTextLines(const QString& path);

// Splits text into lines with the same rules (for callers that hold the text).
QStringList SplitTextLines(const QString& text);
