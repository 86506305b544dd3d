#pragma once

#include <QString>
#include <stdexcept>

// The "unexpected" errors of the core: they end the user's action and reach the
// front end's top-level error report with exactly this message.
class KavritoError : public std::runtime_error {
public:
    explicit KavritoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A hexadecimal conversion failed ("No Hex-Number"). A load of a file knows
// the text line that held the number; the message stays the historic one.
class HexConvertError : public KavritoError {
public:
    explicit HexConvertError(const QString& message, int line = 0) : KavritoError(message), Line(line) {}
    // The file's text line, counted from 1; 0 when not known.
    int line() const { return Line; }
    // The message with its line when known: "No Hex-Number (line 3)".
    QString located() const
    {
        return Line > 0 ? QStringLiteral("%1 (line %2)").arg(message()).arg(Line) : message();
    }

private:
    int Line;
};

// An index outside a line or page list.
class ListError : public KavritoError {
public:
    using KavritoError::KavritoError;
};

// A file could not be opened or read.
class FileError : public KavritoError {
public:
    using KavritoError::KavritoError;
};
