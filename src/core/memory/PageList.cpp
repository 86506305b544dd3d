#include "memory/PageList.h"

#include "Errors.h"
#include "memory/HexContainer.h"

#include <algorithm>
#include <cstring>

namespace {

// Fresh cells of every page up to this size read from here instead of from
// an allocation of their own; larger pages (none of the targets has one)
// get their own cells at once.
constexpr int kSharedCells = 1024;

const char* SharedFF()
{
    static const std::vector<char> cells(2 * kSharedCells, 'F');
    return cells.data();
}

}  // namespace

void TPageCells::reset(int cells)
{
    m_cells = std::max(cells, 0);
    m_own.clear();
    if (m_cells > kSharedCells)
        m_own.assign(static_cast<size_t>(2 * m_cells), 'F');
}

const char* TPageCells::data() const
{
    return owned() ? m_own.data() : SharedFF();
}

char* TPageCells::writable()
{
    if (!owned() && m_cells > 0)
        m_own.assign(static_cast<size_t>(2 * m_cells), 'F');
    return m_own.data();
}

void TPage::initPage(int size)
{
    Data.reset(size);
}

void TPageList::createPages(int count, int size)
{
    Pages.clear();
    Pages.resize(static_cast<size_t>(std::max(count, 0)));
    for (TPage& page : Pages)
        page.initPage(size);
    PageCount = count;
    PageSize = size;
}

// Cell by cell, the fill walks the start cells and then 16 positions per line;
// only the last line that fits can be cut at the memory's end, so line i
// always begins at cell start + 16 * i. That lets the fill write just the
// pairs the image holds: every other cell it reaches reads "FF", which pages
// still reading "FF" everywhere already do. The memory the image does not
// touch costs no work.
bool TPageList::fillFromContainer(const THexContainer& container, int start)
{
    const qint64 size = std::max(PageSize, 0);
    const qint64 capacity = static_cast<qint64>(Pages.size()) * size;
    const qint64 first = std::max(start, 0); // a negative start walks no cells
    const qint64 lines = container.count();
    const qint64 reached = std::min(first + 16 * lines, capacity);

    // Pages with cells of their own get "FF" where the fill reaches them,
    // also when it stops at a failure.
    for (qint64 page = 0; page * size < reached; ++page) {
        TPageCells& cells = Pages[static_cast<size_t>(page)].Data;
        if (cells.owned())
            std::memset(cells.writable(), 'F', static_cast<size_t>(2 * std::min(size, reached - page * size)));
    }
    if (first > capacity)
        throw ListError(QString::fromUtf8("Die Startposition liegt außerhalb des Flashspeichers!\r\n"
                                          "Laufende Operation wird abgebrochen!"));
    // The pairs of the lines that begin inside the memory, cut at its end.
    const size_t end = static_cast<size_t>(lines);
    for (size_t i = container.Lines.nextMade(0, end); i < end; i = container.Lines.nextMade(i + 1, end)) {
        const THexLine& line = *container.Lines.made(i);
        const qint64 at = first + 16 * static_cast<qint64>(i);
        if (at >= capacity)
            break;
        const qint64 pairs = std::min<qint64>(std::min<int>(line.Count, 16), capacity - at);
        for (qint64 p = 0; p < pairs;) {
            const qint64 cell = (at + p) % size;
            const qint64 n = std::min(pairs - p, size - cell);
            char* to = Pages[static_cast<size_t>((at + p) / size)].Data.writable();
            std::memcpy(to + 2 * cell, line.Pairs + 2 * p, static_cast<size_t>(2 * n));
            p += n;
        }
    }
    // A line that would begin at or beyond the end does not fit.
    if (lines > 0 && first + 16 * (lines - 1) >= capacity)
        throw ListError(QString::fromUtf8("Die Daten passen nicht in den gewählten Controller!\r\n"
                                          "Bitte wählen Sie einen anderen!"));
    return true;
}
