#include "bootloader/OstrelBootloader.h"

#include "Memories.h"
#include "StopToken.h"
#include "bootloader/WireProtocol.h"
#include "jobs/MessageLog.h"
#include "memory/HexContainer.h"

#include <algorithm>
#include <vector>

namespace {

using Wire::Command;

constexpr int kBlockTimeout = 2000;
// Sets the range of the progress bar and puts it back to 0 on every way out.
class ProgressScope {
public:
    ProgressScope(ProgressSink* sink, int maximum) : Sink(sink)
    {
        if (Sink) {
            Sink->setRange(0, maximum);
            Sink->setPosition(0);
        }
    }
    ~ProgressScope()
    {
        if (Sink)
            Sink->setPosition(0);
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    void set(int position)
    {
        if (Sink)
            Sink->setPosition(position);
    }

private:
    ProgressSink* Sink;
};


}  // namespace

// ---------------------------------------------------------------------------
// Memory transfer commands: one table row per command, one page loop and one
// acknowledgement loop for all of them.

struct tOstrelBootloader::CommandTable {
    enum Action { Erase, Write, Verify, Read };

    const char* Title = "";
    Action Kind = Write;
    // Its geometry and the memory of its block frames.
    const MemoryDescriptor* Memory = &kFlashMemory;
    // The third line of the geometry: rows or pages.
    const char* CountLine = "";
    // Erase: the frame and the time-out of each acknowledgement.
    Command EraseCommand = Command::EraseFlash;
    int AckTimeout = 0;
    // The EEPROM verify reads back every page, data or not.
    bool EveryPage = false;
    // A "Page Byte Address" line for every page with data.
    bool TracePage = false;
    // Flash pages need their write time between header and data.
    bool PauseBeforeData = false;
    // The line for a page that holds no data; null writes none.
    const char* SkippedLine = nullptr;
    // The EEPROM program dumps the first bytes of page 0.
    bool DumpFirstPage = false;
    // The trace line of a verify mismatch carries both bytes.
    bool MismatchValues = false;
    // Right after an erase: a data page of 0xFF only is not sent, and this
    // line says so in the trace.
    bool SkipBlank = false;
    const char* BlankLine = nullptr;
};

namespace {

using Table = tOstrelBootloader::CommandTable;

const Table kEraseFlash{
    .Title = "Bootloader: Erase Flash",
    .Kind = Table::Erase,
    .CountLine = "Rows          : %1",
    .EraseCommand = Command::EraseFlash,
    .AckTimeout = 500,
};
const Table kEraseEeprom{
    .Title = "Bootloader: Erase Eeprom",
    .Kind = Table::Erase,
    .Memory = &kEepromMemory,
    .CountLine = "Eeprom Pages    : %1 Bytes",
    .EraseCommand = Command::EraseEeprom,
    .AckTimeout = 2000,
};
const Table kProgramFlash{
    .Title = "Bootloader: Programm Flash",
    .Kind = Table::Write,
    .CountLine = "Pages          : %1",
    .TracePage = true,
    .PauseBeforeData = true,
    .SkippedLine = "Page Byte Address %1 (0x%2) skipped",
};
const Table kVerifyFlash{
    .Title = "Bootloader: Verify Flash",
    .Kind = Table::Verify,
    .CountLine = "Pages          : %1",
    .TracePage = true,
};
const Table kProgramEeprom{
    .Title = "Bootloader: Programm Eeprom",
    .Kind = Table::Write,
    .Memory = &kEepromMemory,
    .CountLine = "Pages           : %1 Bytes",
    .TracePage = true,
    .SkippedLine = "Page Word Address %1 (0x%2) skipped",
    .DumpFirstPage = true,
};
const Table kVerifyEeprom{
    .Title = "Bootloader: Verify Eeprom",
    .Kind = Table::Verify,
    .Memory = &kEepromMemory,
    .CountLine = "Pages           : %1 Bytes",
    .EveryPage = true,
    .MismatchValues = true,
};

// A read takes every page, with the verify's frames.
const Table kReadFlash{
    .Title = "Bootloader: Read Flash",
    .Kind = Table::Read,
    .EveryPage = true,
};
const Table kReadEeprom{
    .Title = "Bootloader: Read Eeprom",
    .Kind = Table::Read,
    .Memory = &kEepromMemory,
    .EveryPage = true,
};

Table SkippingBlank(Table t, const char* line)
{
    t.SkipBlank = true;
    t.BlankLine = line;
    return t;
}

const Table kProgramFlashSkippingBlank =
    SkippingBlank(kProgramFlash, "Page Byte Address %1 (0x%2) skipped as blank");
const Table kProgramEepromSkippingBlank =
    SkippingBlank(kProgramEeprom, "Page Word Address %1 (0x%2) skipped as blank");

// The re-flash of changed rows: the frames of the program jobs, the read-back
// of the verify jobs.
const Table kRewriteFlash{
    .Title = "Bootloader: Programm Flash, changed rows only",
    .Kind = Table::Write,
    .CountLine = "Pages          : %1",
    .TracePage = true,
    .PauseBeforeData = true,
};
const Table kRewriteEeprom{
    .Title = "Bootloader: Programm Eeprom, changed pages only",
    .Kind = Table::Write,
    .Memory = &kEepromMemory,
    .CountLine = "Pages           : %1 Bytes",
    .TracePage = true,
    .MismatchValues = true,
};

QString Dec(int value, int width)
{
    return QString::asprintf("%.*d", width, value);
}

QString Hex(int value, int width)
{
    return QString::asprintf("%.*X", width, static_cast<unsigned>(value));
}

// The trace's opening: an empty line, the title, the geometry in grey.
void OpenTrace(MessageLog& log, const Table& c, const TMicroModul& m)
{
    if (!log.Debug)
        return;
    log.DebugMessage(fsNone, LogColor::Black, QString());
    log.DebugMessage(fsNone, LogColor::Black, QString::fromLatin1(c.Title));
    // A read's trace names no geometry.
    if (c.Kind == Table::Read)
        return;
    const QString count = QString::fromLatin1(c.CountLine);
    if (c.Memory->Flash) {
        const int lineCount = c.Kind == Table::Erase ? m.EraseRows() : m.ApplicationPages();
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash Size     : %1 Bytes").arg(m.FlashSize));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash Page Size: %1 Bytes").arg(m.FlashPageSize));
        log.DebugMessage(fsNone, LogColor::Grey, count.arg(lineCount));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App Start: %1 Bytes").arg(m.FlashStartAdress));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App End  : %1 Bytes").arg(m.FlashEndAdress));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Flash App Size : %1 Bytes").arg(m.ApplicationSize()));
    } else {
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Eeprom Size     : %1 Bytes").arg(m.EepromSize));
        log.DebugMessage(fsNone, LogColor::Grey, QStringLiteral("Eeprom Page Size: %1 Bytes").arg(m.EepromPageSize));
        log.DebugMessage(fsNone, LogColor::Grey, count.arg(m.EepromPages()));
    }
}

// Fetches the image's page at `address` into `buffer`; false (buffer
// untouched) when no line of the page holds data. A page past the image
// throws as a full fetch would.
bool FetchDataPage(const THexContainer& image, int address, int pageSize, int imageEnd, uint8_t* buffer)
{
    if (!image.rangeHasData(address, pageSize) && address + pageSize <= imageEnd)
        return false;
    return image.getBytesByAdress(buffer, pageSize, address);
}

// A page with data whose bytes are all 0xFF: what an erase left there. The
// fetch uses a scratch page, so a page that is sent is fetched as usual.
bool BlankDataPage(const THexContainer& image, int address, int pageSize, int imageEnd)
{
    if (address + pageSize > imageEnd || !image.rangeHasData(address, pageSize))
        return false;
    uint8_t page[tOstrelBootloader::kPageBufferSize];
    image.getBytesByAdress(page, pageSize, address);
    return std::all_of(page, page + pageSize, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

bool tOstrelBootloader::RunErase(const CommandTable& c, const TMicroModul& m)
{
    FailureCause.clear();
    OpenTrace(Log, c, m);
    const int steps = c.Memory->Flash ? m.EraseRows() : m.EepromSize;
    ProgressScope progress(Frontend.Progress, steps);
    SendFrame(Wire::Byte(c.EraseCommand));
    for (int step = 1; step <= steps; ++step) {
        const bool ok = TakeAck(c.AckTimeout, QStringLiteral("erase, step %1 of %2").arg(step).arg(steps));
        progress.set(step);
        if (!ok)
            return false;
    }
    return true;
}

// True (and the transfer's end says where) when the stop token ends the
// transfer after `page`; the last page is let through, the check before the
// job's next step covers it.
bool tOstrelBootloader::StopAfter(int page, int pages)
{
    if (page <= 0 || page >= pages || !Stop.requested())
        return false;
    Transfer = {PagesEnd::Stopped, page, pages};
    return true;
}

// The page loop of every transfer but the erase: `image` for the writes and
// verifies, `out` for a read.
bool tOstrelBootloader::RunPages(const CommandTable& c, const TMicroModul& m, const THexContainer* image, QByteArray* out)
{
    // A read fills `out`; every other transfer works from `image`.
    const bool reads = c.Kind == CommandTable::Read;
    if ((reads && out == nullptr) || (!reads && image == nullptr))
        return false;
    MessageLog& log = Log;
    Transfer = {};
    FailureCause.clear();
    if (c.Kind == CommandTable::Verify)
        VerifyErrorText.clear();
    if (out)
        out->clear();
    OpenTrace(log, c, m);
    const int pageSize = c.Memory->pageSize(m);
    const int pages = c.Memory->pages(m);
    if (c.Kind == CommandTable::Read && pages > 0 && pageSize > kPageBufferSize)
        return false;
    ProgressScope progress(Frontend.Progress, pages);
    if (pages > 0 && pageSize > kPageBufferSize)
        return false; // no target has such pages; the buffers would not hold one
    if (out)
        out->reserve(pages * pageSize);
    const int imageEnd = image ? image->count() * 16 : 0;
    int address = c.Memory->firstAddress(m);
    int blank = 0;
    for (int page = 1; page <= pages; ++page) {
        if (c.SkipBlank && BlankDataPage(*image, address, pageSize, imageEnd)) {
            ++blank;
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Red,
                                 QString::fromLatin1(c.BlankLine).arg(Dec(address, 5), Hex(address, 5)));
            address += pageSize;
            progress.set(page);
            if (StopAfter(page, pages))
                return false;
            continue;
        }
        bool ok = AddressExchange(address);
        if (ok && reads) {
            ok = ReadPage(c, pageSize);
            if (ok && out)
                out->append(reinterpret_cast<const char*>(PageBuffer), pageSize);
        } else if (ok) {
            // Decide by the lines first; only pages that go over the wire are
            // converted. A range past the image throws as a full fetch would.
            bool hasData = image->rangeHasData(address, pageSize);
            if (hasData || c.EveryPage || address + pageSize > imageEnd)
                hasData = image->getBytesByAdress(ImageBuffer, pageSize, address);
            if (hasData || c.EveryPage) {
                if (c.TracePage && log.Debug)
                    log.DebugMessage(fsNone, LogColor::Red,
                                     QStringLiteral("Page Byte Address %1 (0x%2)").arg(Dec(address, 5), Hex(address, 5)));
                ok = c.Kind == CommandTable::Write ? WritePage(c, address, pageSize) : VerifyPage(c, address, pageSize);
            } else if (c.SkippedLine && log.Debug) {
                log.DebugMessage(fsNone, LogColor::Red,
                                 QString::fromLatin1(c.SkippedLine).arg(Dec(address, 5), Hex(address, 5)));
            }
        }
        address += pageSize;
        progress.set(page);
        if (!ok) {
            Transfer = {PagesEnd::Failed, page, pages};
            return false;
        }
        if (StopAfter(page, pages))
            return false;
    }
    Transfer = {PagesEnd::Done, pages, pages, blank};
    return true;
}

// The write half of a page: header, data, acknowledgement. The page's bytes
// are in ImageBuffer.
bool tOstrelBootloader::WritePage(const CommandTable& c, int address, int pageSize)
{
    MessageLog& log = Log;
    SendFrame(Wire::Byte(Command::WriteBlock), pageSize, c.Memory->WireMemory);
    if (c.DumpFirstPage && address == 0 && log.Debug) {
        for (int i = 0; i < 8; ++i)
            log.DebugMessage(fsNone, LogColor::Green, QStringLiteral("%1: %2 ").arg(Dec(i, 3), Hex(ImageBuffer[i], 2)));
    }
    if (c.PauseBeforeData)
        L->Pause(Wire::kFlashPagePauseMs);
    L->SendBlock(ImageBuffer, pageSize);
    return TakeAck(kBlockTimeout, PageWhere());
}

// The verify half of a page: read it back and compare it with ImageBuffer.
bool tOstrelBootloader::VerifyPage(const CommandTable& c, int address, int pageSize)
{
    MessageLog& log = Log;
    SendFrame(Wire::Byte(Command::ReadBlock), pageSize, c.Memory->WireMemory);
    if (!TakePage(PageBuffer, pageSize, kBlockTimeout)) {
        log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
        return false;
    }
    for (int i = 0; i < pageSize; ++i) {
        if (PageBuffer[i] == ImageBuffer[i])
            continue;
        const int at = address + i;
        if (c.MismatchValues)
            log.DebugMessage(fsNone, LogColor::Red,
                             QStringLiteral("Verify Error Address %1: 0x%2  read:0x%3")
                                 .arg(Dec(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2)));
        else
            log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Verify Error Address %1").arg(Dec(at, 5)));
        // The memory view counts in hexadecimal: the address in both.
        VerifyErrorText = QStringLiteral("Address %1 (0x%2): buffer value: 0x%3, read value: 0x%4")
                              .arg(Dec(at, 5), Hex(at, 5), Hex(ImageBuffer[i], 2), Hex(PageBuffer[i], 2));
        return false;
    }
    return true;
}

// Sends the read-block frame and takes the page into PageBuffer.
bool tOstrelBootloader::ReadPage(const CommandTable& c, int pageSize)
{
    SendFrame(Wire::Byte(Command::ReadBlock), pageSize, c.Memory->WireMemory);
    if (TakePage(PageBuffer, pageSize, kBlockTimeout))
        return true;
    Log.DebugMessage(fsNone, LogColor::Red, QStringLiteral("Read Timeout"));
    return false;
}

// Row by row: read the image's pages of the row until one differs; a row
// that differs gets all its image pages written in ascending order, then
// read back. Pages without data are neither read nor written, as in the
// program and verify jobs.
tOstrelBootloader::RewriteEnd tOstrelBootloader::RunChangedRows(const CommandTable& c, const TMicroModul& m,
                                                                 const THexContainer& image, RowCounts& counts)
{
    MessageLog& log = Log;
    Transfer = {};
    FailureCause.clear();
    VerifyErrorText.clear();
    counts = {};
    OpenTrace(log, c, m);
    const bool flash = c.Memory->Flash;
    const int pageSize = c.Memory->pageSize(m);
    const int pages = c.Memory->pages(m);
    const int rowPages = flash ? std::max(1, m.FlashRowPages) : 1;
    ProgressScope progress(Frontend.Progress, pages);
    if (pages > 0 && pageSize > kPageBufferSize)
        return RewriteEnd::WriteFailed;
    const int imageEnd = image.count() * 16;
    const int start = c.Memory->firstAddress(m);
    const QString rowName = flash ? QStringLiteral("Row") : QStringLiteral("Page");
    // The addresses of the row's pages that hold data.
    std::vector<int> dataPages;
    dataPages.reserve(static_cast<size_t>(rowPages));
    for (int first = 0; first < pages; first += rowPages) {
        const int rowAddress = start + first * pageSize;
        const int rowEnd = std::min(first + rowPages, pages);
        dataPages.clear();
        bool same = true;
        for (int page = first; page < rowEnd; ++page) {
            const int address = start + page * pageSize;
            if (!FetchDataPage(image, address, pageSize, imageEnd, ImageBuffer))
                continue;
            dataPages.push_back(address);
            if (!same)
                continue; // the row is written whole anyway
            if (!AddressExchange(address) || !ReadPage(c, pageSize))
                return RewriteEnd::VerifyFailed;
            same = std::equal(PageBuffer, PageBuffer + pageSize, ImageBuffer);
        }
        if (!dataPages.empty() && same) {
            ++counts.Unchanged;
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Blue,
                                 QStringLiteral("%1 Address %2 (0x%3) unchanged")
                                     .arg(rowName, Dec(rowAddress, 5), Hex(rowAddress, 5)));
        } else if (!dataPages.empty()) {
            if (log.Debug)
                log.DebugMessage(fsNone, LogColor::Red,
                                 QStringLiteral("%1 Address %2 (0x%3) differs")
                                     .arg(rowName, Dec(rowAddress, 5), Hex(rowAddress, 5)));
            for (const int address : dataPages) {
                image.getBytesByAdress(ImageBuffer, pageSize, address);
                if (log.Debug)
                    log.DebugMessage(fsNone, LogColor::Red,
                                     QStringLiteral("Page Byte Address %1 (0x%2)").arg(Dec(address, 5), Hex(address, 5)));
                if (!AddressExchange(address) || !WritePage(c, address, pageSize))
                    return RewriteEnd::WriteFailed;
            }
            for (const int address : dataPages) {
                image.getBytesByAdress(ImageBuffer, pageSize, address);
                if (!AddressExchange(address) || !VerifyPage(c, address, pageSize))
                    return RewriteEnd::VerifyFailed;
            }
            ++counts.Written;
        }
        progress.set(rowEnd);
        if (StopAfter(rowEnd, pages))
            return RewriteEnd::Stopped;
    }
    return RewriteEnd::Done;
}

bool tOstrelBootloader::EraseFlash(const TMicroModul& modul)
{
    return RunErase(kEraseFlash, modul);
}

bool tOstrelBootloader::EraseEeprom(const TMicroModul& modul)
{
    return RunErase(kEraseEeprom, modul);
}

bool tOstrelBootloader::ProgramFlash(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramFlash, modul, &image);
}

bool tOstrelBootloader::VerifyFlash(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyFlash, modul, &image);
}

bool tOstrelBootloader::ProgramEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramEeprom, modul, &image);
}

bool tOstrelBootloader::VerifyEeprom(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kVerifyEeprom, modul, &image);
}

bool tOstrelBootloader::ReadFlash(const TMicroModul& modul, QByteArray& out)
{
    return RunPages(kReadFlash, modul, nullptr, &out);
}

bool tOstrelBootloader::ReadEeprom(const TMicroModul& modul, QByteArray& out)
{
    return RunPages(kReadEeprom, modul, nullptr, &out);
}

bool tOstrelBootloader::ProgramFlashSkippingBlank(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramFlashSkippingBlank, modul, &image);
}

bool tOstrelBootloader::ProgramEepromSkippingBlank(const TMicroModul& modul, const THexContainer& image)
{
    return RunPages(kProgramEepromSkippingBlank, modul, &image);
}

tOstrelBootloader::RewriteEnd tOstrelBootloader::WriteChangedFlashRows(const TMicroModul& modul,
                                                                        const THexContainer& image, RowCounts& counts)
{
    return RunChangedRows(kRewriteFlash, modul, image, counts);
}

tOstrelBootloader::RewriteEnd tOstrelBootloader::WriteChangedEepromPages(const TMicroModul& modul,
                                                                          const THexContainer& image, RowCounts& counts)
{
    return RunChangedRows(kRewriteEeprom, modul, image, counts);
}

