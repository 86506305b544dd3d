#include "memory/PageList.h"

#include "Errors.h"
#include "memory/HexContainer.h"

#include <cstring>

void TPage::initPage(int size)
{
    Data.assign(static_cast<size_t>(2 * std::max(size, 0)), 'F');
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

bool TPageList::fillFromContainer(const THexContainer& container, int start)
{
    const int pages = static_cast<int>(Pages.size());
    int page = 0;
    int cell = 0;
    auto advance = [&]() {
        if (++cell >= PageSize) {
            cell = 0;
            ++page;
        }
    };
    for (int i = 0; i < start; ++i) {
        if (page >= pages)
            throw ListError(QString::fromUtf8("Die Startposition liegt außerhalb des Flashspeichers!\r\n"
                                              "Laufende Operation wird abgebrochen!"));
        Pages[static_cast<size_t>(page)].Data[static_cast<size_t>(2 * cell)] = 'F';
        Pages[static_cast<size_t>(page)].Data[static_cast<size_t>(2 * cell + 1)] = 'F';
        advance();
    }
    for (const THexLine& line : container.Lines) {
        for (int position = 0; position < 16; ++position) {
            if (page >= pages)
                throw ListError(QString::fromUtf8("Die Daten passen nicht in den gewählten Controller!\r\n"
                                                  "Bitte wählen Sie einen anderen!"));
            std::memcpy(Pages[static_cast<size_t>(page)].Data.data() + 2 * cell, line.pairAt(position), 2);
            advance();
            if (page >= pages)
                break; // the rest of this line is skipped; the next line raises if there is one
        }
    }
    return true;
}
