#include "projects/ProjectDevice.h"

#include "Errors.h"
#include "projects/TextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <string>

namespace {

// What the resolvers allow a project file; nothing more is read.
constexpr qint64 kMiB = qint64{1024} * 1024;
constexpr TextLineReader::Limits kLimits{.FileBytes = 16 * kMiB, .LineBytes = kMiB};

// The first match of `pattern`'s first group in a line of the file; empty
// when none, or when the file cannot be read within the bounds.
QString FirstMatch(const QString& path, const QRegularExpression& pattern)
{
    try {
        TextLineReader reader(path, kLimits);
        QString line;
        while (reader.next(line) == TextLineReader::Read::Line) {
            const QRegularExpressionMatch m = pattern.match(line);
            if (m.hasMatch())
                return m.captured(1);
        }
    } catch (const KavritoError&) {
    }
    return {};
}

// Family prefixes in lower case and as the target table spells them.
struct Family {
    const char* Lower;
    const char* Spelt;
};
constexpr std::array<Family, 5> kFamilies{{
    {"atxmega", "ATxmega"},
    {"atmega", "ATmega"},
    {"attiny", "ATtiny"},
    {"at90", "AT90"},
    {"atsam", "SAM"},
}};

// Boards of the Arduino cores without a cpu option, by vendor:arch:board.
struct Board {
    const char* Fqbn;
    const char* Device;
};
constexpr std::array<Board, 26> kBoards{{
    {"arduino:avr:uno", "ATmega328P"},
    {"arduino:avr:nano", "ATmega328P"},
    {"arduino:avr:mini", "ATmega328P"},
    {"arduino:avr:pro", "ATmega328P"},
    {"arduino:avr:ethernet", "ATmega328P"},
    {"arduino:avr:fio", "ATmega328P"},
    {"arduino:avr:bt", "ATmega328P"},
    {"arduino:avr:lilypad", "ATmega328P"},
    {"arduino:avr:unowifi", "ATmega328P"},
    {"arduino:avr:uno_mini", "ATmega328P"},
    {"arduino:avr:mega", "ATmega2560"},
    {"arduino:avr:megaADK", "ATmega2560"},
    {"arduino:avr:leonardo", "ATmega32U4"},
    {"arduino:avr:leonardoeth", "ATmega32U4"},
    {"arduino:avr:micro", "ATmega32U4"},
    {"arduino:avr:esplora", "ATmega32U4"},
    {"arduino:avr:yun", "ATmega32U4"},
    {"arduino:avr:gemma", "ATtiny85"},
    {"arduino:megaavr:uno2018", "ATmega4809"},
    {"arduino:megaavr:nona4809", "ATmega4809"},
    {"arduino:samd:arduino_zero_edbg", "SAMD21G18A"},
    {"arduino:samd:arduino_zero_native", "SAMD21G18A"},
    {"arduino:samd:mkrzero", "SAMD21G18A"},
    {"arduino:samd:mkr1000", "SAMD21G18A"},
    {"arduino:samd:mkrwifi1010", "SAMD21G18A"},
    {"arduino:samd:nano_33_iot", "SAMD21G18A"},
}};

// The cores of MCUdude name their boards by the ATmega's number.
constexpr std::array<const char*, 3> kNumberedCores{"megacore:avr", "mightycore:avr", "minicore:avr"};

}  // namespace

QString NormalisedDevice(const QString& name)
{
    const QString lower = name.trimmed().toLower();
    if (lower.isEmpty())
        return {};
    for (const Family& f : kFamilies) {
        const QLatin1String prefix(f.Lower);
        if (lower.startsWith(prefix) && lower.size() > prefix.size())
            return QLatin1String(f.Spelt) + lower.mid(prefix.size()).toUpper();
    }
    return lower.toUpper();
}

QString DeviceOfRegfile(const QString& regfile)
{
    QString name = regfile.trimmed().toLower();
    // A path may come with it; the register file's name is what counts.
    name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (const char* end : {"def.dat", ".dat"}) {
        if (name.endsWith(QLatin1String(end))) {
            name.chop(static_cast<qsizetype>(std::char_traits<char>::length(end)));
            break;
        }
    }
    static const QRegularExpression shape(QStringLiteral("^(xm|m|tn|attiny)(\\d[0-9a-z]*)$"));
    const QRegularExpressionMatch m = shape.match(name);
    if (!m.hasMatch())
        return {};
    const QString family = m.captured(1);
    const QString prefix = family == QLatin1String("xm")  ? QStringLiteral("atxmega")
                           : family == QLatin1String("m") ? QStringLiteral("atmega")
                                                          : QStringLiteral("attiny");
    return NormalisedDevice(prefix + m.captured(2));
}

QString DeviceOfFqbn(const QString& fqbn)
{
    const QStringList parts = fqbn.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 3)
        return {};
    // A cpu option names the chip itself ("cpu=atmega1280", "cpu=16MHzatmega328").
    if (parts.size() > 3) {
        static const QRegularExpression chip(QStringLiteral("(at(?:x?mega|tiny)\\d+[a-z0-9]*?)(?:old)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
        for (const QString& option : parts[3].split(QLatin1Char(','))) {
            if (!option.startsWith(QLatin1String("cpu=")))
                continue;
            const QRegularExpressionMatch m = chip.match(option.mid(4));
            if (m.hasMatch())
                return NormalisedDevice(m.captured(1));
        }
    }
    const QString board = parts.mid(0, 3).join(QLatin1Char(':'));
    for (const Board& b : kBoards) {
        if (board == QLatin1String(b.Fqbn))
            return QLatin1String(b.Device);
    }
    const QString core = parts.mid(0, 2).join(QLatin1Char(':')).toLower();
    static const QRegularExpression number(QStringLiteral("^\\d+[a-z]*$"), QRegularExpression::CaseInsensitiveOption);
    for (const char* numbered : kNumberedCores) {
        if (core == QLatin1String(numbered) && number.match(parts[2]).hasMatch())
            return NormalisedDevice(QStringLiteral("atmega") + parts[2]);
    }
    return {};
}

QString ProjectDevice(ProjectKind kind, const QString& path)
{
    switch (kind) {
    case ProjectKind::AtmelStudio: {
        static const QRegularExpression device(QStringLiteral("<avrdevice>\\s*([^<\\s]+)\\s*</avrdevice>"));
        return NormalisedDevice(FirstMatch(path, device));
    }
    case ProjectKind::Bascom: {
        // A statement of its own line; a comment that names it does not count.
        static const QRegularExpression regfile(QStringLiteral("^\\s*\\$regfile\\s*=\\s*\"([^\"]+)\""),
                                                QRegularExpression::CaseInsensitiveOption);
        return DeviceOfRegfile(FirstMatch(path, regfile));
    }
    case ProjectKind::Luna: {
        static const QRegularExpression device(QStringLiteral("^\\s*avr\\.device\\s*=\\s*(\\w+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        return NormalisedDevice(FirstMatch(path, device));
    }
    case ProjectKind::Flash:
    case ProjectKind::Eeprom:
        return {};
    }
    return {};
}

QString ArduinoBuildDevice(const QString& buildFolder)
{
    QFile options(QDir(buildFolder).filePath(QStringLiteral("build.options.json")));
    if (options.size() < kMiB && options.open(QIODevice::ReadOnly)) {
        const QString fqbn =
            QJsonDocument::fromJson(options.readAll()).object().value(QStringLiteral("fqbn")).toString();
        if (!fqbn.isEmpty())
            return DeviceOfFqbn(fqbn);
    }
    // arduino-cli --export-binaries: <sketch>/build/<vendor.arch.board>/.
    const QDir folder(buildFolder);
    const QString name = folder.dirName();
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() == 3 && QFileInfo(folder.absolutePath()).dir().dirName() == QLatin1String("build"))
        return DeviceOfFqbn(parts.join(QLatin1Char(':')));
    return {};
}

DeviceFit FitOf(const QString& device, const QString& target)
{
    if (device.isEmpty() || target.isEmpty())
        return DeviceFit::Unknown;
    if (device.compare(target, Qt::CaseInsensitive) == 0)
        return DeviceFit::Fits;
    const auto is = [](const QString& name, const char* family) { return name.startsWith(QLatin1String(family)); };
    // ATmega128 and ATmega128A: the same chip.
    if (is(device, "ATmega") && is(target, "ATmega")) {
        const auto withoutA = [](QString name) {
            if (name.endsWith(QLatin1Char('A')) && name.size() > 1 && name.at(name.size() - 2).isDigit())
                name.chop(1);
            return name;
        };
        if (withoutA(device) == withoutA(target))
            return DeviceFit::Fits;
    }
    // A build for the ATxmega runs on its USB part, not the other way round.
    if (is(device, "ATxmega") && target == device + QLatin1Char('U'))
        return DeviceFit::Fits;
    return DeviceFit::Differs;
}
