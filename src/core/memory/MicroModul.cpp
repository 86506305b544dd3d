#include "memory/MicroModul.h"

// to_array counts the rows: a count other than kModulCount does not compile.
const std::array<ModulRow, kModulCount> kModulTable = std::to_array<ModulRow>({
    {.BootloaderIdentifier = "CORVEX-A                       ",
     .ModulName = "CORVEX-A",
     .MicrocontrollerName = "ATmega128A",
     .FlashSize = 0x20000,
     .FlashPageSize = 256,
     .FlashStartAdress = 0,
     .FlashEndAdress = 0x1EFFF,
     .FlashRowPages = 1,
     .AvrFamily = true,
     .EepromSize = 4096,
     .EepromPageSize = 8},
    {.BootloaderIdentifier = "CORVEX-B                       ",
     .ModulName = "CORVEX-B",
     .MicrocontrollerName = "ATmega2560",
     .FlashSize = 0x40000,
     .FlashPageSize = 256,
     .FlashStartAdress = 0,
     .FlashEndAdress = 0x3EFFF,
     .FlashRowPages = 1,
     .AvrFamily = true,
     .EepromSize = 4096,
     .EepromPageSize = 8},
    {.BootloaderIdentifier = "CORVEX-C                       ",
     .ModulName = "CORVEX-C",
     .MicrocontrollerName = "ATxmega128A1",
     .FlashSize = 0x20000,
     .FlashPageSize = 512,
     .FlashStartAdress = 0,
     .FlashEndAdress = 0x1FFFF,
     .FlashRowPages = 1,
     .AvrFamily = true,
     .EepromSize = 2048,
     .EepromPageSize = 32},
    {.BootloaderIdentifier = "Corvex-D                       ",
     .ModulName = "Corvex-D",
     .MicrocontrollerName = "ATxmega128A1U",
     .FlashSize = 0x20000,
     .FlashPageSize = 512,
     .FlashStartAdress = 0,
     .FlashEndAdress = 0x1FFFF,
     .FlashRowPages = 1,
     .AvrFamily = true,
     .EepromSize = 2048,
     .EepromPageSize = 32},
    {.BootloaderIdentifier = "CORVEX-E                       ",
     .ModulName = "CORVEX-E",
     .MicrocontrollerName = "ATxmega32A4",
     .FlashSize = 0x8000,
     .FlashPageSize = 256,
     .FlashStartAdress = 0,
     .FlashEndAdress = 0x7FFF,
     .FlashRowPages = 1,
     .AvrFamily = true,
     .EepromSize = 1024,
     .EepromPageSize = 32},
    {.BootloaderIdentifier = "<CORVEX-F                     >",
     .ModulName = "CORVEX-F",
     .MicrocontrollerName = "SAMD21J17A",
     .FlashSize = 0x20000,
     .FlashPageSize = 64,
     .FlashStartAdress = 0x4800,
     .FlashEndAdress = 0x1FFFF,
     .FlashRowPages = 4,
     .AvrFamily = false,
     .EepromSize = 0x20000,
     .EepromPageSize = 64},
});

bool SelectModul(TMicroModul& modul, int row)
{
    if (row < 0 || row >= kModulCount)
        return true;
    const ModulRow& r = kModulTable[static_cast<size_t>(row)];
    modul.BootloaderIdentifier = QString::fromLatin1(r.BootloaderIdentifier);
    modul.ModulName = QString::fromLatin1(r.ModulName);
    modul.MicrocontrollerName = QString::fromLatin1(r.MicrocontrollerName);
    modul.BaudRate = kBootloaderBaudRate;
    modul.FlashSize = r.FlashSize;
    modul.FlashPageSize = r.FlashPageSize;
    modul.FlashStartAdress = r.FlashStartAdress;
    modul.FlashEndAdress = r.FlashEndAdress;
    modul.FlashRowPages = r.FlashRowPages;
    modul.AvrFamily = r.AvrFamily;
    modul.EepromSize = r.EepromSize;
    modul.EepromPageSize = r.EepromPageSize;
    return true;
}

int FindModulRow(const QString& nameOrRow)
{
    bool isNumber = false;
    const int row = nameOrRow.toInt(&isNumber);
    if (isNumber)
        return row >= 0 && row < kModulCount ? row : -1;
    for (int i = 0; i < kModulCount; ++i) {
        if (nameOrRow.compare(QLatin1String(kModulTable[static_cast<size_t>(i)].ModulName), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
