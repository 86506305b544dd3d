#include "app/Settings.h"

#include "HexDigits.h"

#include "app/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

const QString kFolderName = QStringLiteral("Kavrito2");
const QString kFileName = QStringLiteral("Kavrito.ini");

std::optional<double> ParseFloat(const QString& text)
{
    bool ok = false;
    double value = QLocale::c().toDouble(text, &ok);
    // A file written where the decimal separator is a comma.
    if (!ok && text.count(u',') == 1 && !text.contains(u'.'))
        value = QLocale::c().toDouble(QString(text).replace(u',', u'.'), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A file that may not be written, even by a user who could override its mode:
// no write permission bit at all counts like the read-only attribute.
bool IsReadOnly(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !info.isWritable() || (info.permissions() & writeBits) == 0;
}

}  // namespace

std::optional<int> ParseProfileInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Hexadecimal takes the full 32 bits ("0xFFFFFFFF" is -1); decimal must
    // fit an int as written.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull
                                     : (negative ? quint64{1} << 31 : quint64{std::numeric_limits<int>::max()});
    quint64 value = 0;
    qsizetype digits = 0;
    for (; i < n; ++i, ++digits) {
        const int d = HexDigitValue(text[i].unicode());
        if (d < 0 || d >= base)
            break;
        value = value * static_cast<quint64>(base) + static_cast<quint64>(d);
        if (value > limit)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    const auto bits = static_cast<quint32>(value);
    return static_cast<int>(negative ? 0u - bits : bits);
}

QString IniValueText(const IniValue& value)
{
    struct {
        QString operator()(int v) const { return QString::number(v); }
        QString operator()(double v) const { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
        QString operator()(bool v) const { return v ? QStringLiteral("1") : QStringLiteral("0"); }
        QString operator()(const QString& v) const { return v; }
    } visitor;
    return std::visit(visitor, value);
}

QString DefaultComPortName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("COM1");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("cu.usbserial");
#else
    return QStringLiteral("ttyUSB0");
#endif
}

SettingsFile::SettingsFile(MessageBoxSink* box, QString configRoot) : m_box(box), m_root(std::move(configRoot)) {}

QString SettingsFile::folderPath() const
{
    QString root = m_root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) : m_root;
    // cleanPath also folds doubled separators a user may have put in the root.
    root = QDir::cleanPath(QDir::fromNativeSeparators(root));
    if (!root.isEmpty() && !root.endsWith(u'/'))
        root += u'/';
    return root + kFolderName;
}

bool SettingsFile::makeFolder() const
{
    const QString folder = folderPath();
    return QFileInfo(folder).isDir() || QDir().mkpath(folder);
}

QString SettingsFile::GetSettingsFolder() const
{
    makeFolder();
    return folderPath();
}

QString SettingsFile::FilePath() const
{
    return GetSettingsFolder() + u'/' + kFileName;
}

void SettingsFile::report(const QString& text) const
{
    if (m_batchDepth > 0) {
        if (m_reported.contains(text))
            return;
        m_reported << text;
    }
    if (m_box)
        m_box->showError(text);
}

QString SettingsFile::writeErrorText() const
{
    return QStringLiteral("In %1 kann nicht geschrieben werden")
        .arg(QDir::toNativeSeparators(folderPath() + u'/' + kFileName));
}

IniValue SettingsFile::ReadIniValue(const QString& section, const QString& key, const IniValue& defaultValue) const
{
    if (!makeFolder()) {
        report(QStringLiteral("Verzeichnis %1 kann nicht erstellt werden")
                   .arg(QDir::toNativeSeparators(folderPath())));
        return defaultValue;
    }
    QFile file(folderPath() + u'/' + kFileName);
    if (!file.exists())
        return defaultValue;
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("%1 kann nicht gelesen werden: %2")
                   .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        return defaultValue;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        report(QStringLiteral("%1 kann nicht gelesen werden: %2")
                   .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        return defaultValue;
    }
    file.close();

    const std::optional<QString> stored = IniFile(data).value(section, key);
    if (!stored)
        return defaultValue;
    struct {
        const QString& text;
        IniValue operator()(int d) const { return ParseProfileInt(text).value_or(d); }
        IniValue operator()(bool d) const
        {
            // A boolean is an integer read with 1 or 0 as its default.
            return ParseProfileInt(text).value_or(d ? 1 : 0) != 0;
        }
        IniValue operator()(double d) const { return ParseFloat(text).value_or(d); }
        IniValue operator()(const QString&) const { return text; }
    } convert{*stored};
    return std::visit(convert, defaultValue);
}

template <typename Change>
void SettingsFile::rewrite(Change change)
{
    if (!makeFolder()) {
        report(writeErrorText());
        return;
    }
    const QString path = folderPath() + u'/' + kFileName;
    QByteArray data;
    QFile current(path);
    if (current.exists()) {
        // Without the old content a rewrite would lose the other settings.
        if (IsReadOnly(path) || !current.open(QIODevice::ReadOnly)) {
            report(writeErrorText());
            return;
        }
        data = current.readAll();
        const bool readFailed = current.error() != QFileDevice::NoError;
        current.close();
        if (readFailed) {
            report(writeErrorText());
            return;
        }
    }
    IniFile ini(data);
    if (!change(ini))
        return;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(ini.toBytes()) < 0 || !out.commit()) {
        out.cancelWriting();
        report(writeErrorText());
    }
}

void SettingsFile::WriteIniValue(const QString& section, const QString& key, const IniValue& value)
{
    const QString text = IniValueText(value);
    const QString problem = IniFile::checkEntry(section, key, text);
    if (!problem.isEmpty()) {
        report(problem);
        return;
    }
    rewrite([&](IniFile& ini) {
        ini.setValue(section, key, text);
        return true;
    });
}

void SettingsFile::EraseIniSection(const QString& section)
{
    rewrite([&](IniFile& ini) { return ini.eraseSection(section); });
}

int SettingsFile::readInt(const QString& s, const QString& k, int d) const
{
    return std::get<int>(ReadIniValue(s, k, d));
}

bool SettingsFile::readBool(const QString& s, const QString& k, bool d) const
{
    return std::get<bool>(ReadIniValue(s, k, d));
}

QString SettingsFile::readString(const QString& s, const QString& k, const QString& d) const
{
    return std::get<QString>(ReadIniValue(s, k, d));
}
