// Loads as LoadMemoryFiles runs them: parse, fit check, mapping check and
// usage count. A full ATmega2560 flash image shows the cost per byte; a tiny
// image on every target shows the fixed cost of a load, which is what a user
// pays for a small program and what bounds the HEX fuzz target's speed.
#include "Session.h"
#include "memory/MemoryBuffers.h"

#include <QTemporaryDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

// Records of 16 bytes over [from, from + bytes), with the extended linear
// address records a compiler writes.
QByteArray ImageHex(int from, int bytes)
{
    QByteArray out;
    uint32_t upper = 0;
    for (int a = from; a < from + bytes; a += 16) {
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
        f.write(ImageHex(0, 0x3F000));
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

// 32 bytes at the application start, loaded as flash and as EEPROM on the
// target row given as the argument, as the fuzz target does for every input.
void BM_LoadTinyImage(benchmark::State& state)
{
    const int row = static_cast<int>(state.range(0));
    NullSink sink;
    Session s;
    s.Log.Main = &sink;
    SelectModul(s.CurrentModul, row);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tiny.hex"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(ImageHex(s.CurrentModul.FlashStartAdress, 32));
    }
    s.FlashFile = path;
    s.EepromFile = path;
    for (auto _ : state) {
        LoadMemoryFiles(s, true, true);
        benchmark::DoNotOptimize(s.FlashPagesUsed);
    }
    if (s.FlashBuffer.Invalid || s.FlashPagesUsed != 1)
        state.SkipWithError("tiny image not usable");
    state.SetLabel(s.CurrentModul.ModulName.toStdString());
}
BENCHMARK(BM_LoadTinyImage)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
