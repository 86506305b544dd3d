// Hex grid timings with a full flash image of the largest target: setting the
// row count, repainting a screen of rows and paging from top to bottom, for
// the memory view's grid and for a plain QTableView with the default
// delegate over the same model (the "plain" rows).
#include "HexGridModel.h"
#include "MemoryView.h"
#include "Session.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kVisibleRows = 37;

// Target row 1 (256 KiB of flash), every byte written: 16384 lines with data.
// With `tail` one more written line at 0x400000 keeps all 262145 lines.
std::unique_ptr<Session> FullImage(bool tail)
{
    auto s = std::make_unique<Session>();
    SelectModul(s->CurrentModul, 1);
    THexContainer& b = s->FlashBuffer;
    b.initLines();
    const int lines = s->CurrentModul.FlashSize / 16;
    static const char kDigits[] = "0123456789ABCDEF";
    uint32_t x = 12345;
    auto fill = [&](THexLine& line) {
        for (int p = 0; p < 16; ++p) {
            x = x * 1103515245u + 12345u;
            line.Pairs[2 * p] = kDigits[(x >> 16) & 0xF];
            line.Pairs[2 * p + 1] = kDigits[(x >> 20) & 0xF];
        }
        line.Count = 16;
        line.HasData = true;
    };
    for (int i = 0; i < lines; ++i)
        fill(b.Lines[static_cast<size_t>(i)]);
    if (tail)
        fill(b.Lines.back());
    b.fitToEndAdress(s->CurrentModul.FlashSize - 1);
    b.Loaded = true;
    b.Invalid = tail;
    return s;
}

// A grid sized to show kVisibleRows rows and all 34 columns.
void ShowScreen(QTableView& view)
{
    const int rowHeight = view.verticalHeader()->defaultSectionSize();
    const int frame = 2 * view.frameWidth();
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.resize(view.horizontalHeader()->length() + view.verticalScrollBar()->sizeHint().width() + frame +
                    (view.verticalHeader()->isVisible() ? view.verticalHeader()->width() : 0),
                view.horizontalHeader()->sizeHint().height() + kVisibleRows * rowHeight + frame +
                    view.horizontalScrollBar()->sizeHint().height());
    view.show();
    QApplication::processEvents();
}

struct Plain {
    std::unique_ptr<Session> S;
    std::unique_ptr<HexGridModel> Model;
    std::unique_ptr<QTableView> View;

    explicit Plain(bool tail)
        : S(FullImage(tail)),
          Model(std::make_unique<HexGridModel>(*S, HexGridMemory::Flash)),
          View(std::make_unique<QTableView>())
    {
        View->setModel(Model.get());
    }
};

struct Lean {
    std::unique_ptr<Session> S;
    std::unique_ptr<HexGridView> View;

    explicit Lean(bool tail) : S(FullImage(tail)), View(std::make_unique<HexGridView>(*S, HexGridMemory::Flash)) {}
};

template <typename Grid>
QTableView& ViewOf(Grid& g);
template <>
QTableView& ViewOf(Plain& g)
{
    return *g.View;
}
template <>
QTableView& ViewOf(Lean& g)
{
    return *g.View;
}

template <typename Grid>
void BM_RowCountSet(benchmark::State& state)
{
    Grid g(state.range(0) != 0);
    QTableView& view = ViewOf(g);
    HexGridModel& model = *static_cast<HexGridModel*>(view.model());
    ShowScreen(view);
    THexContainer& b = g.S->FlashBuffer;
    std::vector<THexLine> keep = b.Lines;
    const bool timeClear = state.range(1) != 0;
    auto timed = [&](auto change) {
        const auto start = std::chrono::steady_clock::now();
        change();
        // Until the view is idle again: its delayed layout and the repaint of
        // the rows on screen belong to the change.
        QApplication::processEvents();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        b.Lines.clear();
        const double clear = timed([&] { model.syncRowCount(); });
        b.Lines = keep;
        const double fill = timed([&] { model.syncRowCount(); });
        state.SetIterationTime(timeClear ? clear : fill);
    }
    state.counters["rows"] = model.rowCount();
}

template <typename Grid>
void BM_Repaint(benchmark::State& state)
{
    Grid g(false);
    QTableView& view = ViewOf(g);
    static_cast<HexGridModel*>(view.model())->syncRowCount();
    ShowScreen(view);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.counters["rows"] = view.rowAt(view.viewport()->height() - 1) - view.rowAt(0) + 1;
}

template <typename Grid>
void BM_ScrollTopToBottom(benchmark::State& state)
{
    Grid g(false);
    QTableView& view = ViewOf(g);
    static_cast<HexGridModel*>(view.model())->syncRowCount();
    ShowScreen(view);
    QScrollBar* bar = view.verticalScrollBar();
    int pages = 0;
    for (auto _ : state) {
        bar->setValue(0);
        QApplication::processEvents();
        pages = 0;
        const auto start = std::chrono::steady_clock::now();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            view.viewport()->repaint();
            ++pages;
        }
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.counters["pages"] = pages;
}

}  // namespace

// First argument 0: 16384 rows (the image padded to the flash size), 1: 262145
// rows; second argument 0: from no rows to them, 1: from them to no rows.
BENCHMARK(BM_RowCountSet<Lean>)->Name("RowCountLean")->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_RowCountSet<Plain>)->Name("RowCountPlain")->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_Repaint<Lean>)->Name("RepaintLean")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Repaint<Plain>)->Name("RepaintPlain")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ScrollTopToBottom<Lean>)->Name("ScrollLean")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ScrollTopToBottom<Plain>)->Name("ScrollPlain")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
