#include "app/IniFile.h"

#include <QIODevice>

#include <algorithm>
#include <numeric>

namespace {

bool IsLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

bool HasLineBreak(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), IsLineBreak);
}

// Cuts without splitting a surrogate pair.
QString CutToLength(QString text, int length)
{
    if (text.size() <= length)
        return text;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    text.truncate(length);
    return text;
}

}  // namespace

IniFile::IniFile(const QByteArray& data)
{
    qsizetype start = 0;
    const qsizetype size = data.size();
    while (start < size) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = size;
        qsizetype textEnd = end;
        if (textEnd > start && data.at(textEnd - 1) == '\r')
            --textEnd;
        m_lines.push_back(classify(data.mid(start, textEnd - start)));
        start = end + 1;
    }
}

std::optional<IniFile> IniFile::readKeys(QIODevice& device)
{
    IniFile ini;
    qsizetype held = 0;
    // Takes the line read; false once the model is full.
    const auto take = [&](QByteArray& text) {
        if (text.endsWith('\r'))
            text.chop(1);
        Line line = classify(std::move(text));
        text = QByteArray();
        if (line.LineKind != Kind::Section && line.LineKind != Kind::Key)
            return true;
        held += line.Text.size() + line.Folded.size() + kLargeLineOverhead;
        if (held > kLargeModelBytes)
            return false;
        ini.m_lines.push_back(std::move(line));
        return true;
    };
    QByteArray chunk(qsizetype{64} * 1024, Qt::Uninitialized);
    QByteArray text;  // the kept part of the line being read
    for (;;) {
        const qint64 got = device.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const QByteArrayView read(chunk.constData(), got);
        qsizetype start = 0;
        while (start < read.size()) {
            qsizetype end = read.indexOf('\n', start);
            const bool ends = end >= 0;
            if (!ends)
                end = read.size();
            text += read.sliced(start, std::min(end - start, kLargeLineKept - text.size()));
            if (!ends)
                break;
            if (!take(text))
                return ini;
            start = end + 1;
        }
    }
    // Like the whole text: a last line without its end counts.
    if (!text.isEmpty())
        take(text);
    return ini;
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    out.reserve(std::accumulate(m_lines.cbegin(), m_lines.cend(), qsizetype{0},
                                [](qsizetype sum, const Line& line) { return sum + line.Text.size() + 2; }));
    for (const Line& line : m_lines) {
        out += line.Text;
        out += "\r\n";
    }
    return out;
}

IniFile::Line IniFile::classify(QByteArray text)
{
    Line line;
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        line.LineKind = Kind::Blank;
    } else if (trimmed.front() == '[' && trimmed.lastIndexOf(']') > 0) {
        // The last bracket closes the name, so a name may hold a ']' itself.
        line.LineKind = Kind::Section;
        line.Folded = trimmed.mid(1, trimmed.lastIndexOf(']') - 1).trimmed().toLower();
    } else if (trimmed.front() != ';') {
        const qsizetype eq = text.indexOf('=');
        if (eq >= 0) {
            QByteArray name = text.left(eq).trimmed();
            if (!name.isEmpty()) {
                line.LineKind = Kind::Key;
                line.Folded = name.toLower();
                line.ValueStart = eq + 1;
            }
        }
    }
    line.Text = std::move(text);
    return line;
}

QByteArray IniFile::fold(const QString& name)
{
    // QByteArray::toLower() folds ASCII letters only, as the profile functions do.
    return name.trimmed().toUtf8().toLower();
}

qsizetype IniFile::findSection(const QByteArray& folded) const
{
    const auto count = static_cast<qsizetype>(m_lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Line& line = m_lines[static_cast<size_t>(i)];
        if (line.LineKind == Kind::Section && line.Folded == folded)
            return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const
{
    const auto count = static_cast<qsizetype>(m_lines.size());
    qsizetype i = header + 1;
    while (i < count && m_lines[static_cast<size_t>(i)].LineKind != Kind::Section)
        ++i;
    return i;
}

qsizetype IniFile::findKey(qsizetype header, const QByteArray& folded) const
{
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line& line = m_lines[static_cast<size_t>(i)];
        if (line.LineKind == Kind::Key && line.Folded == folded)
            return i;
    }
    return -1;
}

bool IniFile::hasSection(const QString& section) const
{
    return findSection(fold(section)) >= 0;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const
{
    const qsizetype header = findSection(fold(section));
    if (header < 0)
        return std::nullopt;
    const qsizetype index = findKey(header, fold(key));
    if (index < 0)
        return std::nullopt;
    const Line& line = m_lines[static_cast<size_t>(index)];
    QByteArray raw = line.Text.mid(line.ValueStart).trimmed();
    // Like the profile functions: a value in matching quotes loses them.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.mid(1, raw.size() - 2);
    // Decode no more than can survive the cut (4 UTF-8 bytes per unit at most).
    if (raw.size() > qsizetype{kMaxValueLength} * 4)
        raw.truncate(qsizetype{kMaxValueLength} * 4);
    return CutToLength(QString::fromUtf8(raw), kMaxValueLength);
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    const QByteArray keyName = key.trimmed().toUtf8();
    const QByteArray folded = keyName.toLower();
    const qsizetype header = findSection(fold(section));
    if (header < 0) {
        m_lines.push_back(classify("[" + section.trimmed().toUtf8() + "]"));
        m_lines.push_back(classify(keyName + "=" + value.toUtf8()));
        return;
    }
    const qsizetype index = findKey(header, folded);
    if (index >= 0) {
        Line& line = m_lines[static_cast<size_t>(index)];
        // Keep the stored spelling of the key, replace everything after the '='.
        line = classify(line.Text.left(line.ValueStart - 1).trimmed() + "=" + value.toUtf8());
        return;
    }
    // Right after the section's last key, so that blank lines and comments
    // that lead over to the next section stay in front of it. A section
    // without keys gets it after its last non-blank line, below any comment
    // that opens the section.
    const qsizetype end = sectionEnd(header);
    qsizetype insertAt = -1;
    qsizetype lastNonBlank = header;
    for (qsizetype i = header + 1; i < end; ++i) {
        const Kind kind = m_lines[static_cast<size_t>(i)].LineKind;
        if (kind == Kind::Key)
            insertAt = i + 1;
        if (kind != Kind::Blank)
            lastNonBlank = i;
    }
    if (insertAt < 0)
        insertAt = lastNonBlank + 1;
    m_lines.insert(m_lines.begin() + insertAt, classify(keyName + "=" + value.toUtf8()));
}

bool IniFile::eraseSection(const QString& section)
{
    const QByteArray folded = fold(section);
    bool found = false;
    // Every copy goes: a second header of the same name would otherwise bring
    // the old keys back on the next read.
    for (qsizetype header = findSection(folded); header >= 0; header = findSection(folded)) {
        const qsizetype end = sectionEnd(header);
        m_lines.erase(m_lines.begin() + header, m_lines.begin() + end);
        found = true;
    }
    return found;
}

QString IniFile::checkEntry(const QString& section, const QString& key, const QString& value)
{
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return QStringLiteral("Der Eintrag [%1] %2 enthält einen Zeilenumbruch und wird nicht geschrieben")
            .arg(section, key);
    if (section.trimmed().isEmpty())
        return QStringLiteral("Leerer Abschnittsname für den Eintrag %1").arg(key);
    const QString name = key.trimmed();
    if (name.isEmpty() || name.contains(u'=') || name.startsWith(u';') || name.startsWith(u'['))
        return QStringLiteral("Ungültiger Schlüsselname \"%1\" in [%2]").arg(key, section);
    return {};
}
