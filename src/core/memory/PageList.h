#pragma once

#include <vector>

class THexContainer;

// One target page: a cell of two hexadecimal characters per byte.
struct TPage {
    std::vector<char> Data; // 2 characters per cell

    void initPage(int size);
    int cellCount() const { return static_cast<int>(Data.size() / 2); }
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
