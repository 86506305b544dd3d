#include "memory/HexWriter.h"

#include "HexDigits.h"

#include <algorithm>

namespace {

constexpr int kRecordBytes = 16;

void AppendByte(QByteArray& out, uint8_t value, uint8_t& sum)
{
    out.append(kUpperHexDigits[value >> 4]);
    out.append(kUpperHexDigits[value & 0x0F]);
    sum = static_cast<uint8_t>(sum + value);
}

void AppendRecord(QByteArray& out, uint8_t type, uint16_t address, const char* data, int count)
{
    uint8_t sum = 0;
    out.append(':');
    AppendByte(out, static_cast<uint8_t>(count), sum);
    AppendByte(out, static_cast<uint8_t>(address >> 8), sum);
    AppendByte(out, static_cast<uint8_t>(address), sum);
    AppendByte(out, type, sum);
    for (int i = 0; i < count; ++i)
        AppendByte(out, static_cast<uint8_t>(data[i]), sum);
    uint8_t ignored = 0;
    AppendByte(out, static_cast<uint8_t>(-sum), ignored);
    out.append("\r\n");
}

bool Blank(const char* data, int count)
{
    return std::all_of(data, data + count, [](char c) { return static_cast<uint8_t>(c) == 0xFF; });
}

}  // namespace

QByteArray FormatIntelHex(const QByteArray& data, uint32_t base, int pageSize, bool keepBlankPages)
{
    QByteArray out;
    out.reserve(data.size() / kRecordBytes * 45 + 16);
    const int size = static_cast<int>(data.size());
    const int page = pageSize > 0 ? pageSize : kRecordBytes;
    const auto kept = [&](int pageStart) {
        return keepBlankPages || !Blank(data.constData() + pageStart, std::min(size, pageStart + page) - pageStart);
    };
    uint32_t upper = 0; // the upper address bits the reader holds now
    for (int runStart = 0; runStart < size; runStart += page) {
        if (!kept(runStart))
            continue;
        // Pages that are written one after the other share their records, so
        // that a record holds 16 bytes whatever the page size.
        int runEnd = runStart;
        while (runEnd < size && kept(runEnd))
            runEnd = std::min(size, runEnd + page);
        for (int at = runStart; at < runEnd;) {
            const uint32_t address = base + static_cast<uint32_t>(at);
            if ((address >> 16) != upper) {
                upper = address >> 16;
                const char extended[2] = {static_cast<char>(upper >> 8), static_cast<char>(upper)};
                AppendRecord(out, 0x04, 0, extended, 2);
            }
            // A record stays inside its 64 KiB segment.
            const int toSegmentEnd = static_cast<int>(0x10000 - (address & 0xFFFF));
            const int count = std::min({kRecordBytes, runEnd - at, toSegmentEnd});
            AppendRecord(out, 0x00, static_cast<uint16_t>(address), data.constData() + at, count);
            at += count;
        }
        runStart = runEnd - page; // the loop's step lands on the page after the run
    }
    AppendRecord(out, 0x01, 0, nullptr, 0);
    return out;
}
