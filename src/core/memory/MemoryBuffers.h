#pragma once

#include <QString>

class QFileDevice;
struct Session;

// Loads the files named by the two path labels, as asked, checks them against
// the target and logs the result; records taken in spite of a wrong checksum
// or length get one red warning line after the file name. A parse error is
// rethrown after that buffer has been emptied, so that no half-parsed image
// stays usable.
void LoadMemoryFiles(Session& s, bool flash, bool eeprom);
// Parse and check one buffer without the report's heading lines.
void LoadFlashBuffer(Session& s, const QString& path);
void LoadEepromBuffer(Session& s, const QString& path);
bool CheckApplicationMapping(Session& s);
void ShowMemoryInfo(Session& s);
void ClearFlashBuffer(Session& s);
void ClearEepromBuffer(Session& s);
// Empties both file names and both buffers and shows the no-file pictures;
// `clearLog` also clears the main log, as a tab without an entry does.
void ForgetBothImages(Session& s, bool clearLog);
void UpdateButtonStates(Session& s);

// One usage bar as the paint code draws it (rectangle right and bottom excluded).
struct UsageBar {
    bool HasBar = false;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    QString Caption;
    bool CaptionRed = false;
    int CaptionTop = 0;
};
UsageBar FlashUsageBar(const Session& s, int width);
UsageBar EepromUsageBar(const Session& s, int width);

// Fixed-point number with the user's decimal separator ("%.2f", "%.1f").
QString FormatLocaleFixed(double value, int decimals);

// Byte-for-byte copy of a file, replacing the target. Throws FileError.
void CopyFileWhole(const QString& source, const QString& target);
// Opens `file` (a QSaveFile or a QFile, not open yet) to be written without
// a buffer and writes all of `bytes`; false, with the file's error string
// telling the system's reason, when it cannot. A QSaveFile's caller commits. Each write is checked on its
// own and the rest of a short one written again: a short write leaves the
// reason untold (the next write tells it), and after a buffered flush that
// failed on a full file system commit() may still succeed on an empty file.
bool OpenAndWriteAll(QFileDevice& file, const QByteArray& bytes);
