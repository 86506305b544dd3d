#include "app/Settings.h"

#include "HexDigits.h"

#include "app/IniFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

const QString kFolderName = QStringLiteral("Kavrito2");
const QString kFileName = QStringLiteral("Kavrito.ini");

// Kavrito's own settings file stays far below this; a larger one is not ours
// to rewrite, and reading it again for every key would cost it whole each time.
constexpr qint64 kLargeFileBytes = qint64{1024} * 1024;

// A settings file above kLargeFileBytes as this process read it: once, for
// every settings object, until the file changes on the disk. The writes of
// the process go to it and stay there.
struct LargeSettings {
    QString Path;
    qint64 Size = 0;
    QDateTime Modified;
    IniFile Keys;

    // Whether it is what the file at `info` holds now.
    bool IsOf(const QFileInfo& info) const
    {
        return Path == info.absoluteFilePath() && Size == info.size() && Modified == info.lastModified();
    }
};

std::mutex& LargeSettingsLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<LargeSettings>& LargeSettingsRead()
{
    static std::optional<LargeSettings> read;
    return read;
}

bool IsLarge(const QFileInfo& info)
{
    return info.isFile() && info.size() > kLargeFileBytes;
}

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
    const QFileInfo info(file.fileName());
    if (IsLarge(info)) {
        std::optional<QString> stored;
        withLargeFile(info, [&](const IniFile& ini) { stored = ini.value(section, key); });
        return stored ? ConvertStored(*stored, defaultValue) : defaultValue;
    }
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
    return stored ? ConvertStored(*stored, defaultValue) : defaultValue;
}

IniValue SettingsFile::ConvertStored(const QString& stored, const IniValue& defaultValue)
{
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
    } convert{stored};
    return std::visit(convert, defaultValue);
}

template <typename Use>
void SettingsFile::withLargeFile(const QFileInfo& info, Use use) const
{
    const QString path = info.absoluteFilePath();
    bool readNow = false;
    QString readError;
    {
        const std::lock_guard<std::mutex> hold(LargeSettingsLock());
        std::optional<LargeSettings>& large = LargeSettingsRead();
        if (!large || !large->IsOf(info)) {
            large.reset();
            QFile file(path);
            std::optional<IniFile> keys;
            if (file.open(QIODevice::ReadOnly))
                keys = IniFile::readKeys(file);
            if (keys) {
                large = LargeSettings{path, info.size(), info.lastModified(), std::move(*keys)};
                readNow = true;
            } else {
                readError = file.errorString();
            }
        }
        if (large)
            use(large->Keys);
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (!readError.isNull())
        report(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(shown, readError));
    if (readNow)
        report(QStringLiteral("%1 ist mit %2 Bytes größer als 1 MiB und damit keine Einstellungsdatei von Kavrito: "
                              "sie wird einmal gelesen und nicht verändert, geänderte Einstellungen werden nicht "
                              "gespeichert")
                   .arg(shown)
                   .arg(info.size()));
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
        const QFileInfo info(path);
        if (IsLarge(info)) {
            withLargeFile(info, [&](IniFile& ini) { change(ini); });
            return;
        }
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
