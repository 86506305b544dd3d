// Load of a full ATmega2560 flash image: parse, fit check, mapping check and
// usage count, as LoadMemoryFiles runs them.
#include "Session.h"
#include "memory/MemoryBuffers.h"

#include <QTemporaryDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

QByteArray FullImageHex(int bytes)
{
    QByteArray out;
    uint32_t upper = 0;
    for (int a = 0; a < bytes; a += 16) {
        if ((static_cast<uint32_t>(a) >> 16) != upper) {
            upper = static_cast<uint32_t>(a) >> 16;
            out += QString::asprintf(":02000004%04X%02X\r\n", upper, static_cast<uint8_t>(-(6 + (upper >> 8) + (upper & 0xFF)))).toLatin1();
        }
        QByteArray line = QString::asprintf(":10%04X00", a & 0xFFFF).toLatin1();
        uint8_t sum = static_cast<uint8_t>(0x10 + ((a >> 8) & 0xFF) + (a & 0xFF));
        for (int i = 0; i < 16; ++i) {
            const uint8_t b = static_cast<uint8_t>((a + i) * 7);
            sum = static_cast<uint8_t>(sum + b);
            line += QString::asprintf("%02X", b).toLatin1();
        }
        out += line + QString::asprintf("%02X\r\n", static_cast<uint8_t>(-sum)).toLatin1();
    }
    return out + ":00000001FF\r\n";
}

struct NullSink : LogSink {
    void append(const LogEntry&) override {}
    void clear() override {}
};

void BM_LoadFullAtmega2560(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.hex"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(FullImageHex(0x3F000));
    }
    NullSink sink;
    Session s;
    s.Log.Main = &sink;
    SelectModul(s.CurrentModul, 1);
    s.FlashFile = path;
    for (auto _ : state) {
        LoadMemoryFiles(s, true, false);
        benchmark::DoNotOptimize(s.FlashPagesUsed);
    }
    if (s.FlashPagesUsed != 1008 || s.FlashBuffer.Invalid)
        state.SkipWithError("image not loaded whole");
}
BENCHMARK(BM_LoadFullAtmega2560)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
