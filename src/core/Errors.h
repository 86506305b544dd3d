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

// A hexadecimal conversion failed ("No Hex-Number").
class HexConvertError : public KavritoError {
public:
    using KavritoError::KavritoError;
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
