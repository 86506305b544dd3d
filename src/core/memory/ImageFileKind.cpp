#include "memory/ImageFileKind.h"

#include "HexDigits.h"

#include <QFile>

#include <algorithm>

namespace {

// Enough of a file to tell a build's other outputs from text.
constexpr qint64 kHeadBytes = 512;
constexpr char kElfMagic[] = {'\x7F', 'E', 'L', 'F'};

// A control byte that no text file holds; machine code and data hold some
// within their first bytes (only an image of 0xFF alone would hold none).
bool BinaryByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    switch (u) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x1A: // the end-of-file mark of old DOS editors
        return false;
    default:
        return u < 0x20 || u == 0x7F;
    }
}

// "S1130000285F245F2212226A000424290008237C2A": S, the record type, then
// hex digits only (count, address, data and checksum: 8 at least).
bool SRecordLine(const QByteArray& line)
{
    if (line.size() < 10 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
        return false;
    return std::all_of(line.begin() + 2, line.end(),
                       [](char c) { return kHexDigitValues[static_cast<unsigned char>(c)] >= 0; });
}

QByteArray FirstLine(const QByteArray& head)
{
    const QByteArray text = head.trimmed();
    const qsizetype end = text.indexOf('\n');
    return (end < 0 ? text : text.left(end)).trimmed();
}

}  // namespace

QString NotIntelHexText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(kHeadBytes);
    if (head.startsWith(QByteArrayView(kElfMagic, sizeof kElfMagic)))
        return QStringLiteral("an ELF file; Kavrito reads Intel HEX: `avr-objcopy -O ihex` makes one");
    if (SRecordLine(FirstLine(head)))
        return QStringLiteral("an S-record file; Kavrito reads Intel HEX: `avr-objcopy -I srec -O ihex` makes one");
    if (std::any_of(head.begin(), head.end(), BinaryByte))
        return QStringLiteral("a raw binary file; Kavrito reads Intel HEX: `avr-objcopy -I binary -O ihex` makes one");
    return {};
}
