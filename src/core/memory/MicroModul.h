#pragma once

#include <QString>
#include <array>

// Names and memory geometry of one target board. All addresses and sizes are
// byte addresses and byte counts.
struct TMicroModul {
    QString BootloaderIdentifier;
    QString ModulName;
    QString MicrocontrollerName;
    int BaudRate = 0;
    int FlashSize = 0;
    int FlashPageSize = 0;
    int FlashStartAdress = 0;
    int FlashEndAdress = 0;
    int FlashRowPages = 0;
    bool AvrFamily = false;
    int EepromSize = 0;
    int EepromPageSize = 0;

    int ApplicationSize() const { return FlashEndAdress - FlashStartAdress + 1; }
    int ApplicationPages() const { return FlashPageSize > 0 ? ApplicationSize() / FlashPageSize : 0; }
    int EraseRows() const { return FlashRowPages > 0 ? ApplicationPages() / FlashRowPages : 0; }
    int EepromPages() const { return EepromPageSize > 0 ? EepromSize / EepromPageSize : 0; }
};

struct ModulRow {
    const char* BootloaderIdentifier;
    const char* ModulName;
    const char* MicrocontrollerName;
    int FlashSize;
    int FlashPageSize;
    int FlashStartAdress;
    int FlashEndAdress;
    int FlashRowPages;
    bool AvrFamily;
    int EepromSize;
    int EepromPageSize;
};

// The rows of kModulTable; its definition does not compile with another count.
inline constexpr int kModulCount = 6;
inline constexpr int kBootloaderBaudRate = 250000;

// The boards, in the order of the target list.
extern const std::array<ModulRow, kModulCount> kModulTable;

// Overwrites every field of `modul` with table row `row` (0 to
// kModulCount - 1); any other row leaves it unchanged. Always true.
bool SelectModul(TMicroModul& modul, int row);

// Row of a board given as module name (any case) or as its row number;
// -1 when it names none.
int FindModulRow(const QString& nameOrRow);
