// The HEX parser and the buffer checks on every target: any file loads or
// fails with one of the core's errors, and what loads is consistent.

#include "FuzzSupport.h"

#include "Errors.h"
#include "Session.h"
#include "memory/MemoryBuffers.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace {

QString ImagePath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("image.hex"));
    return path;
}

void CheckBuffer(const Session& s, bool flash)
{
    const THexContainer& b = flash ? s.FlashBuffer : s.EepromBuffer;
    const MemoryStatus status = flash ? s.FlashStatus : s.EepromStatus;
    const TMicroModul& m = s.CurrentModul;
    if (status == MemoryStatus::Loaded) {
        FUZZ_CHECK(b.Loaded && !b.Invalid);
        // A usable image reaches no further than its memory.
        const int size = flash ? m.FlashSize : m.EepromSize;
        for (int i = size / 16; i < b.count(); ++i)
            FUZZ_CHECK(!b.line(i).HasData);
        const int used = flash ? s.FlashPagesUsed : s.EepromPagesUsed;
        FUZZ_CHECK(used >= 0 && used <= (flash ? m.ApplicationPages() : m.EepromPages()));
    }
    // Lines hold at most 16 pairs; the ones not made yet read blank or fresh.
    for (size_t i = b.Lines.nextMade(0, b.Lines.size()); i < b.Lines.size(); i = b.Lines.nextMade(i + 1, b.Lines.size()))
        FUZZ_CHECK(b.Lines.made(i)->Count <= 16);
    // The load pads the image to its memory and keeps data beyond it whole.
    const size_t lines = static_cast<size_t>((flash ? m.FlashSize : m.EepromSize) / 16);
    FUZZ_CHECK(b.Lines.size() == lines || (b.Lines.size() > lines && b.Lines.endOfData() == b.Lines.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnsureApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ImagePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    for (int row = 0; row < kModulCount; ++row) {
        RecordingSink main;
        Session s;
        s.Log.Main = &main;
        SelectModul(s.CurrentModul, row);
        s.FlashFile = path;
        s.EepromFile = path;
        bool thrown = false;
        try {
            LoadMemoryFiles(s, true, true);
        } catch (const KavritoError&) {
            thrown = true;
        }
        if (thrown) {
            // No half-parsed image stays usable.
            FUZZ_CHECK(!s.Buttons.FlashProgram || s.FlashStatus == MemoryStatus::Loaded);
            FUZZ_CHECK(s.FlashStatus != MemoryStatus::Loaded || (s.FlashBuffer.Loaded && !s.FlashBuffer.Invalid));
            FUZZ_CHECK(s.EepromStatus != MemoryStatus::Loaded ||
                       (s.EepromBuffer.Loaded && !s.EepromBuffer.Invalid));
            continue;
        }
        CheckBuffer(s, true);
        CheckBuffer(s, false);
        // A usable image can be fetched page by page over the whole application area.
        if (s.FlashStatus == MemoryStatus::Loaded) {
            std::vector<uint8_t> page(static_cast<size_t>(s.CurrentModul.FlashPageSize));
            const TMicroModul& m = s.CurrentModul;
            try {
                for (int a = m.FlashStartAdress; a + m.FlashPageSize - 1 <= m.FlashEndAdress; a += m.FlashPageSize) {
                    if (s.FlashBuffer.rangeHasData(a, m.FlashPageSize))
                        s.FlashBuffer.getBytesByAdress(page.data(), m.FlashPageSize, a);
                }
            } catch (const HexConvertError&) {
                // Bad pair text stays in the lines and shows when a job fetches the page.
            }
        }
    }
    return 0;
}
