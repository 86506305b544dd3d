// What the monitor's text costs per byte of the board's output: a flood of
// printable bytes without line breaks, println lines, UTF-8 text, binary
// noise and hex, in the chunks a read brings (about 1 ms of a 2000000 bit/s
// line each). The window and kavrito-cli pay this for every byte they show;
// 200 KB/s must be a small part of a core.
#include "monitor/MonitorText.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr qsizetype kChunk = 200;
constexpr qsizetype kTotal = 1 << 20;

QByteArray Flood()
{
    QByteArray b(kTotal, '\0');
    for (qsizetype i = 0; i < kTotal; ++i)
        b[i] = static_cast<char>('!' + i % 94);
    return b;
}

QByteArray Lines()
{
    QByteArray b;
    for (int n = 0; b.size() < kTotal; ++n)
        b += QByteArray("line ") + QByteArray::number(n).rightJustified(6, '0') +
             " the quick brown fox jumps over the lazy dog\r\n";
    return b.left(kTotal);
}

QByteArray Utf8()
{
    QByteArray b;
    while (b.size() < kTotal)
        b += "Temperatur 21,5 °C — Grüße aus Köln € 😀\n";
    return b.left(kTotal);
}

QByteArray Noise()
{
    QByteArray b(kTotal, '\0');
    uint32_t x = 12345;
    for (qsizetype i = 0; i < kTotal; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = static_cast<char>(x >> 24);
    }
    return b;
}

void Show(benchmark::State& state, const QByteArray& bytes, bool hex, bool timestamps)
{
    MonitorSettings s;
    s.Hex = hex;
    s.Timestamps = timestamps;
    MonitorBatch batch;
    for (qsizetype at = 0; at < bytes.size(); at += kChunk)
        batch.Chunks.push_back(MonitorChunk{1700000000000 + at / 200, bytes.mid(at, kChunk), false});
    while (state.KeepRunning()) {
        MonitorText t(s);
        const QString shown = t.add(batch);
        benchmark::DoNotOptimize(shown.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void BM_FloodWithoutBreaks(benchmark::State& state)
{
    Show(state, Flood(), false, false);
}
void BM_PrintlnLines(benchmark::State& state)
{
    Show(state, Lines(), false, false);
}
void BM_PrintlnLinesWithTimestamps(benchmark::State& state)
{
    Show(state, Lines(), false, true);
}
void BM_Utf8Text(benchmark::State& state)
{
    Show(state, Utf8(), false, false);
}
void BM_BinaryNoise(benchmark::State& state)
{
    Show(state, Noise(), false, false);
}
void BM_Hex(benchmark::State& state)
{
    Show(state, Noise(), true, false);
}

BENCHMARK(BM_FloodWithoutBreaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintlnLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintlnLinesWithTimestamps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
