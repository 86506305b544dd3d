#include "memory/MemoryBuffers.h"

#include "Errors.h"
#include "Memories.h"
#include "Session.h"
#include "memory/ImageFileKind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

namespace {

void LogError(Session& s, const QString& area, const QString& line)
{
    s.Log.LogTextSized(fsBold, LogColor::Red, 8, QStringLiteral("Error:"), true);
    s.Log.LogTextSized(fsNone, LogColor::Black, 8, area, true);
    s.Log.LogTextSized(fsNone, LogColor::Black, 8, line, true);
}

QString Hex5(int value)
{
    return QString::asprintf("%.5X", static_cast<unsigned>(value));
}

// One memory's load road: parse, pad, fit check. Flash and EEPROM differ only
// in their geometry and texts.
struct BufferKind {
    const MemoryDescriptor& Memory;
    const char* MappingTitle;
    const char* AboveText;
};

const BufferKind kFlash{kFlashMemory,
                        "APPLICATION MEMORY MAPPING",
                        "Data allocated above Flash End Address (0x%1)"};
const BufferKind kEeprom{kEepromMemory,
                         "EEPROM MEMORY MAPPING",
                         "Data allocated above Eeprom End Address (0x%1)"};

void EmptyBuffer(THexContainer& buffer)
{
    buffer.clear();
    buffer.Loaded = false;
    buffer.Invalid = true;
}

// Parses the file into the buffer; a parse that fails leaves it empty.
THexRecordFaults ParseBuffer(Session& s, const BufferKind& kind, const QString& path)
{
    THexContainer& buffer = s.*kind.Memory.Buffer;
    THexRecordFaults faults;
    try {
        faults = buffer.loadFromHexFile(path);
    } catch (...) {
        EmptyBuffer(buffer);
        throw;
    }
    buffer.FileName = path;
    buffer.Invalid = false;
    return faults;
}

// Pads the parsed image to the memory size and runs the fit check.
void FitBuffer(Session& s, const BufferKind& kind)
{
    THexContainer& buffer = s.*kind.Memory.Buffer;
    TPageList& pages = s.*kind.Memory.PageList;
    const int size = s.CurrentModul.*kind.Memory.Size;
    const int pageSize = s.CurrentModul.*kind.Memory.PageSize;
    pages.createPages(pageSize > 0 ? size / pageSize : 0, pageSize);
    buffer.fitToEndAdress(size - 1);
    try {
        pages.fillFromContainer(buffer, 0);
    } catch (const ListError&) {
        buffer.Invalid = true;
        LogError(s, QString::fromLatin1(kind.MappingTitle), QString::fromLatin1(kind.AboveText).arg(Hex5(size - 1)));
        s.Log.LogLine(fsNone, LogColor::Black, QString());
    }
}

// The load report's warning for records taken in spite of their checksum or length.
QString RecordFaultLine(const THexRecordFaults& faults)
{
    if (faults.Count == 1)
        return QStringLiteral("Warning: 1 record with a wrong checksum or byte count (line %1)").arg(faults.FirstLine);
    return QStringLiteral("Warning: %1 records with a wrong checksum or byte count (first in line %2)")
        .arg(faults.Count)
        .arg(faults.FirstLine);
}

// A BASCOM-AVR program writes its EEPROM file beside its source, in binary
// unless the program asks for Intel HEX.
bool BesideBascomSource(const QString& eepromPath)
{
    const QFileInfo eep(eepromPath);
    return QFileInfo(eep.dir().filePath(eep.completeBaseName() + QStringLiteral(".bas"))).isFile();
}

// Pages from `start` that hold data; a bad data pair throws "No Hex-Number".
int CountUsedPages(const THexContainer& buffer, int start, int pages, int pageSize)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(pageSize, 1)));
    int used = 0;
    for (int i = 0; i < pages; ++i) {
        const int address = start + i * pageSize;
        if (buffer.rangeHasData(address, pageSize) && buffer.getBytesByAdress(bytes.data(), pageSize, address))
            ++used;
    }
    return used;
}

// A buffer that cannot serve: emptied, and nothing offers to program it.
void GiveUpBuffer(Session& s, THexContainer& buffer, MemoryStatus& status)
{
    EmptyBuffer(buffer);
    status = MemoryStatus::Invalid;
    UpdateButtonStates(s);
}

// The usage count of a loaded buffer. A data pair that is no hex number
// gives the buffer up; the report and the error name the record's line.
int CountUsedPagesOf(Session& s, THexContainer& buffer, MemoryStatus& status, int start, int pages, int pageSize)
{
    try {
        return CountUsedPages(buffer, start, pages, pageSize);
    } catch (const HexConvertError& e) {
        const HexConvertError located(e.message(), buffer.NotHexLine);
        s.Log.LogLine(fsNone, LogColor::Red, QStringLiteral("%1: %2").arg(buffer.FileName, located.located()));
        GiveUpBuffer(s, buffer, status);
        throw located;
    } catch (...) {
        GiveUpBuffer(s, buffer, status);
        throw;
    }
}

// The report's line for a file without data records: what it is when it is
// plainly no Intel HEX (an ELF file, a raw binary, S-records).
QString NoDataLine(const QString& path)
{
    const QString kind = NotIntelHexText(path);
    return kind.isEmpty() ? QStringLiteral("Warning: no data records in this file")
                          : QStringLiteral("Warning: this is ") + kind;
}

QString UsageLine(const char* format, int used, int total)
{
    const double percent = total > 0 ? used * 100.0 / total : 0.0;
    return QString::fromLatin1(format).arg(FormatLocaleFixed(percent, 2)).arg(used).arg(total);
}

void LoadOne(Session& s, bool flash)
{
    const BufferKind& kind = flash ? kFlash : kEeprom;
    const QString name = QLatin1String(kind.Memory.Name);
    const QString path = s.*kind.Memory.File;
    MemoryStatus& status = s.*kind.Memory.Status;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        s.Log.LogTextSized(fsBold, LogColor::Black, 7,
                           QStringLiteral("READ %1 HEX FILE").arg(QLatin1String(kind.Memory.Heading)), true);
        s.Log.LogLine(fsNone, LogColor::Black, path);
        THexRecordFaults faults;
        int binaryBytes = -1;
        // The report still ends with its empty line. The image is gone; make
        // sure nothing offers to program it.
        const auto failed = [&] {
            s.Log.LogLine(fsNone, LogColor::Black, QString());
            status = MemoryStatus::Invalid;
            UpdateButtonStates(s);
        };
        try {
            faults = ParseBuffer(s, kind, path);
            if (!flash && faults.Records == 0 && BesideBascomSource(path))
                binaryBytes = s.EepromBuffer.loadFromBinaryFile(path);
        } catch (const HexConvertError& e) {
            // A binary file may hold a line that starts as a record does.
            const QString other = NotIntelHexText(path);
            if (!other.isEmpty())
                s.Log.LogLine(fsNone, LogColor::Red, QStringLiteral("Warning: this is ") + other);
            s.Log.LogLine(fsNone, LogColor::Red, e.located());
            failed();
            throw;
        } catch (...) {
            failed();
            throw;
        }
        if (binaryBytes > 0)
            s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("binary EEPROM file, %1 bytes").arg(binaryBytes));
        if (faults.Count > 0)
            s.Log.LogLine(fsNone, LogColor::Red, RecordFaultLine(faults));
        if (!(s.*kind.Memory.Buffer).holdsData())
            s.Log.LogLine(fsNone, LogColor::Red, NoDataLine(path));
        s.Log.LogLine(fsNone, LogColor::Black, QString());
        FitBuffer(s, kind);
        if (flash)
            CheckApplicationMapping(s);
        status = (s.*kind.Memory.Buffer).Invalid ? MemoryStatus::Invalid : MemoryStatus::Loaded;
    } else {
        status = MemoryStatus::NotFound;
        const bool folder = !path.isEmpty() && QFileInfo(path).isDir();
        s.Log.LogLine(fsNone, LogColor::Red,
                      (folder ? QStringLiteral("%1 Hex File is a directory: ") : QStringLiteral("%1 Hex File not found: "))
                              .arg(name) +
                          path);
        s.Log.LogLine(fsNone, LogColor::Black, QStringLiteral("Clear %1 Memory Buffer").arg(name));
        s.Log.LogLine(fsNone, LogColor::Black, QString());
        if (flash)
            ClearFlashBuffer(s);
        else
            ClearEepromBuffer(s);
    }
}

UsageBar MakeBar(const THexContainer& buffer, int width, int top, int pagesUsed, int pageSize, int memorySize,
                 int areaSize, const char* name)
{
    UsageBar bar;
    bar.CaptionTop = top;
    if (buffer.Loaded && !buffer.Invalid) {
        const qint64 used = static_cast<qint64>(pagesUsed) * pageSize;
        bar.HasBar = true;
        bar.Left = 1;
        bar.Top = top + 1;
        bar.Right = memorySize > 0 ? static_cast<int>(static_cast<qint64>(width - 2) * used / memorySize) - 1 : -1;
        bar.Bottom = top + 13;
        const double percent = areaSize > 0 ? static_cast<double>(used) * 100.0 / areaSize : 0.0;
        bar.Caption = QStringLiteral("%1 Memory (%2%)").arg(QLatin1String(name), FormatLocaleFixed(percent, 1));
    } else {
        bar.Caption = QStringLiteral("%1 Memory (0%)").arg(QLatin1String(name));
        bar.CaptionRed = buffer.Loaded && buffer.Invalid;
    }
    return bar;
}

}  // namespace

QString FormatLocaleFixed(double value, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

void LoadFlashBuffer(Session& s, const QString& path)
{
    ParseBuffer(s, kFlash, path);
    FitBuffer(s, kFlash);
    CheckApplicationMapping(s);
}

void LoadEepromBuffer(Session& s, const QString& path)
{
    ParseBuffer(s, kEeprom, path);
    FitBuffer(s, kEeprom);
}

bool CheckApplicationMapping(Session& s)
{
    THexContainer& buffer = s.FlashBuffer;
    const TMicroModul& m = s.CurrentModul;
    if (!buffer.Loaded || buffer.Invalid) {
        buffer.Invalid = true;
        return false;
    }
    // HasData is held per 16-byte line and every area boundary is a multiple of 16.
    const bool below = m.FlashStartAdress > 0 && buffer.rangeHasData(0, std::min(m.FlashStartAdress, m.FlashSize));
    const bool above = m.FlashEndAdress + 1 < m.FlashSize &&
                       buffer.rangeHasData(m.FlashEndAdress + 1, m.FlashSize - m.FlashEndAdress - 1);
    if (!below && !above)
        return true;
    buffer.Invalid = true;
    s.Log.LogTextSized(fsBold, LogColor::Red, 8, QStringLiteral("Error:"), true);
    s.Log.LogTextSized(fsNone, LogColor::Black, 8, QStringLiteral("APPLICATION MEMORY MAPPING"), true);
    if (below)
        s.Log.LogTextSized(fsNone, LogColor::Black, 8,
                           QStringLiteral("Data allocated below Application Start Address (0x%1)").arg(Hex5(m.FlashStartAdress)), true);
    if (above)
        s.Log.LogTextSized(fsNone, LogColor::Black, 8,
                           QStringLiteral("Data allocated above Application End Address (0x%1)").arg(Hex5(m.FlashEndAdress)), true);
    s.Log.LogLine(fsNone, LogColor::Black, QString());
    return false;
}

void ShowMemoryInfo(Session& s)
{
    const TMicroModul& m = s.CurrentModul;
    if (!s.FlashBuffer.Invalid) {
        s.FlashPagesUsed =
            CountUsedPagesOf(s, s.FlashBuffer, s.FlashStatus, m.FlashStartAdress, m.ApplicationPages(), m.FlashPageSize);
        s.Log.LogTextSized(fsBold, LogColor::Blue, 7, QStringLiteral("FLASH MEMORY INFO"), true);
        s.Log.LogLine(fsNone, LogColor::Black,
                      UsageLine("Flash Memory used: %1% (Page aligned, %2 Bytes of %3 Bytes)",
                                s.FlashPagesUsed * m.FlashPageSize, m.ApplicationSize()));
        s.Log.LogLine(fsNone, LogColor::Black, QString());
    }
    if (!s.EepromBuffer.Invalid) {
        s.EepromPagesUsed = CountUsedPagesOf(s, s.EepromBuffer, s.EepromStatus, 0, m.EepromPages(), m.EepromPageSize);
        s.Log.LogTextSized(fsBold, LogColor::Blue, 7, QStringLiteral("EEPROM MEMORY INFO"), true);
        s.Log.LogLine(fsNone, LogColor::Black,
                      UsageLine("Eeprom Memory used: %1% (Page aligned, %2 Bytes of %3 Bytes)",
                                s.EepromPagesUsed * m.EepromPageSize, m.EepromSize));
    }
}

void ClearFlashBuffer(Session& s)
{
    EmptyBuffer(s.FlashBuffer);
}

void ClearEepromBuffer(Session& s)
{
    EmptyBuffer(s.EepromBuffer);
}

void UpdateButtonStates(Session& s)
{
    const bool flash = s.FlashBuffer.Loaded && !s.FlashBuffer.Invalid;
    const bool eeprom = s.EepromBuffer.Loaded && !s.EepromBuffer.Invalid;
    s.Buttons.FlashProgram = s.Buttons.FlashVerify = s.Buttons.FlashSaveAs = flash;
    s.Buttons.EepromProgram = s.Buttons.EepromVerify = s.Buttons.EepromSaveAs = eeprom;
}

void LoadMemoryFiles(Session& s, bool flash, bool eeprom)
{
    if (flash || eeprom)
        s.Log.ClearMain();
    if (flash)
        LoadOne(s, true);
    if (eeprom)
        LoadOne(s, false);
    if (flash || eeprom)
        ShowMemoryInfo(s);
    UpdateButtonStates(s);
}

UsageBar FlashUsageBar(const Session& s, int width)
{
    const TMicroModul& m = s.CurrentModul;
    return MakeBar(s.FlashBuffer, width, 0, s.FlashPagesUsed, m.FlashPageSize, m.FlashSize, m.ApplicationSize(), "Flash");
}

UsageBar EepromUsageBar(const Session& s, int width)
{
    const TMicroModul& m = s.CurrentModul;
    return MakeBar(s.EepromBuffer, width, 18, s.EepromPagesUsed, m.EepromPageSize, m.EepromSize, m.EepromSize, "Eeprom");
}

void CopyFileWhole(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(source, in.errorString()));
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!OpenAndWriteAll(out, bytes) || !out.commit())
        throw FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(target, out.errorString()));
}

bool OpenAndWriteAll(QFileDevice& file, const QByteArray& bytes)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (qint64 at = 0; at < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

void ForgetBothImages(Session& s, bool clearLog)
{
    s.FlashFile.clear();
    s.EepromFile.clear();
    ClearFlashBuffer(s);
    ClearEepromBuffer(s);
    // The pictures follow the buffers: no tick beside an empty file name.
    s.FlashStatus = MemoryStatus::NoFile;
    s.EepromStatus = MemoryStatus::NoFile;
    if (clearLog)
        s.Log.ClearMain();
}
