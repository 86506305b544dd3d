#pragma once

#include "Frontend.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QFileInfo;

// One setting's value; the alternative held decides how it is read and written.
using IniValue = std::variant<int, double, bool, QString>;

// The settings file Kavrito2/Kavrito.ini in the user's configuration folder.
// Nothing is cached: every access opens, reads or rewrites, and closes the
// file, so a value written is on disk when the call returns. A rewrite goes
// through a temporary file that replaces the old one, so a failure leaves the
// old file whole. Errors are shown through the message box and the access
// goes on (a read with its default).
//
// A file of more than 1 MiB is none that Kavrito wrote: the process reads it
// once (IniFile::readKeys), says so once, and serves every settings object
// from that until the file changes; writes go to that model only and the file
// stays as it is.
class SettingsFile {
public:
    // configRoot empty: the user's configuration folder (~/.config on Linux,
    // %APPDATA% on Windows).
    explicit SettingsFile(MessageBoxSink* box = nullptr, QString configRoot = {});

    // The settings folder without a trailing separator; made, with its
    // parents, when it is missing.
    QString GetSettingsFolder() const;
    QString FilePath() const;

    // The stored value converted to the kind of `defaultValue`, or `defaultValue`.
    IniValue ReadIniValue(const QString& section, const QString& key, const IniValue& defaultValue) const;
    void WriteIniValue(const QString& section, const QString& key, const IniValue& value);
    void EraseIniSection(const QString& section);

    int readInt(const QString& s, const QString& k, int d) const;
    bool readBool(const QString& s, const QString& k, bool d) const;
    QString readString(const QString& s, const QString& k, const QString& d) const;

    // Within a batch (a start's reading, a close's writing) each distinct
    // error is shown once: a folder that cannot be made fails every access.
    class ReportBatch {
    public:
        explicit ReportBatch(const SettingsFile& file) : F(file) { ++F.m_batchDepth; }
        ~ReportBatch()
        {
            if (--F.m_batchDepth == 0)
                F.m_reported.clear();
        }
        ReportBatch(const ReportBatch&) = delete;
        ReportBatch& operator=(const ReportBatch&) = delete;

    private:
        const SettingsFile& F;
    };

private:
    // The stored text converted to the kind of `defaultValue`.
    static IniValue ConvertStored(const QString& stored, const IniValue& defaultValue);
    // Runs `use` on the process's model of a file above 1 MiB, read first when
    // the file is new to it or has changed (which is reported once); a file
    // that cannot be read is reported and `use` does not run.
    template <typename Use>
    void withLargeFile(const QFileInfo& info, Use use) const;
    QString folderPath() const;
    bool makeFolder() const;
    void report(const QString& text) const;
    QString writeErrorText() const;
    // Reads the file, applies `change` and writes the result back when it
    // reports a change.
    template <typename Change>
    void rewrite(Change change);

    MessageBoxSink* m_box;
    QString m_root;
    mutable int m_batchDepth = 0;
    mutable QStringList m_reported;
};

// The profile functions' integer reading: decimal or "0x" hexadecimal, with
// an optional sign; the leading number counts and what follows it is ignored.
// Nothing when the text does not begin with a number or it does not fit.
std::optional<int> ParseProfileInt(const QString& text);

// The text form a value is written in.
QString IniValueText(const IniValue& value);

// The serial port a fresh installation offers.
QString DefaultComPortName();
