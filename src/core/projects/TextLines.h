#pragma once

#include <QString>
#include <QStringList>

// Reads a text file as lines, the way the project files are written by their
// tools on any system: a line ends at CR, LF or CR LF; a final line without an
// ending still counts; a UTF-8 byte order mark is dropped. Throws FileError
// when the file cannot be opened or read.
QStringList ReadTextLines(const QString& path);

// Splits text into lines with the same rules (for callers that hold the bytes).
QStringList SplitTextLines(const QString& text);
