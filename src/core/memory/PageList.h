#pragma once

#include <vector>

class THexContainer;

// The cells of one page, two hexadecimal characters per byte. A page that no
// image line has written into owns no cells and reads "FF" in every one, so
// that a load pays only for the pages its data touches.
class TPageCells {
public:
    void reset(int cells);   // every cell "FF"
    const char* data() const; // 2 characters per cell
    char* writable();         // the page's own cells, "FF" where nothing was written
    bool owned() const { return !m_own.empty(); }
    int cellCount() const { return m_cells; }

private:
    std::vector<char> m_own;
    int m_cells = 0;
};

// One target page: a cell of two hexadecimal characters per byte.
struct TPage {
    TPageCells Data;

    void initPage(int size);
    int cellCount() const { return Data.cellCount(); }
};

// The target memory divided into pages; serves the fit check of a load.
class TPageList {
public:
    std::vector<TPage> Pages;
    int PageCount = 0;
    int PageSize = 0;

    void createPages(int count, int size);
    // Pours the image into the pages from cell `start` on. Throws ListError
    // when the image does not fit; always true otherwise.
    bool fillFromContainer(const THexContainer& container, int start);
};
