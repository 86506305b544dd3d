#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QIODevice;

// The text of one INI file, kept line by line so that a rewrite changes only
// what it must: untouched lines keep their bytes, a key written again keeps
// its line, a new key goes to the end of its section and a new section to the
// end of the file. Section and key names match without regard to ASCII case
// and keep the spelling they were stored with. Any bytes load; lines that are
// neither a section header nor "key=value" are carried along unchanged.
class IniFile {
public:
    // The longest string a read returns, in UTF-16 units (the profile
    // functions read into a 2048-character buffer with its terminator).
    static constexpr int kMaxValueLength = 2047;

    // A file far larger than Kavrito writes is read by readKeys(): each line
    // is kept up to this many bytes (the longest value read, in UTF-8, and
    // its key fit in it), and the model stops taking lines when they hold
    // this many bytes, every line counted with its overhead.
    static constexpr qsizetype kLargeLineKept = 16 * 1024;
    static constexpr qsizetype kLargeModelBytes = 32 * 1024 * 1024;
    static constexpr qsizetype kLargeLineOverhead = 160;

    IniFile() = default;
    explicit IniFile(const QByteArray& data);

    // A model for reading a file too large to hold: `device` is read a chunk
    // at a time, each line cut to kLargeLineKept bytes, and only section
    // headers and keys are kept, up to kLargeModelBytes. value() answers as on
    // the whole text (a value cut where its line was), setValue() and
    // eraseSection() work on it; toBytes() is not the file and must never
    // replace it. Nothing when a read fails.
    static std::optional<IniFile> readKeys(QIODevice& device);

    // The file as written: UTF-8, every line ended with CR LF.
    QByteArray toBytes() const;

    // The value of `key` in `section`: trimmed, one pair of enclosing quotes
    // removed, cut to kMaxValueLength. Nothing when the section or key is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;
    bool hasSection(const QString& section) const;

    // Stores `value` as written. The names and the value must pass
    // checkEntry(); the caller refuses the write otherwise.
    void setValue(const QString& section, const QString& key, const QString& value);
    // Removes the section's header and every line up to the next section.
    // False when there is no such section.
    bool eraseSection(const QString& section);

    // Empty when the entry can be written so that it reads back as the same
    // single line; otherwise the reason.
    static QString checkEntry(const QString& section, const QString& key, const QString& value);

private:
    enum class Kind { Blank, Other, Section, Key };
    struct Line {
        QByteArray Text;    // without its line end
        Kind LineKind = Kind::Other;
        QByteArray Folded;  // name in ASCII lower case (sections and keys)
        qsizetype ValueStart = 0;  // keys: first byte after the '='
    };

    static Line classify(QByteArray text);
    static QByteArray fold(const QString& name);
    // Index of the section header, or -1.
    qsizetype findSection(const QByteArray& folded) const;
    // One past the section's last line (the next header or the end).
    qsizetype sectionEnd(qsizetype header) const;
    qsizetype findKey(qsizetype header, const QByteArray& folded) const;

    std::vector<Line> m_lines;
};
