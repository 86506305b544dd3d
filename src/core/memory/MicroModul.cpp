#include "memory/MicroModul.h"

const std::array<ModulRow, kModulCount> kModulTable = {{
    {"CORVEX-A                       ", "CORVEX-A", "ATmega128A", 0x20000, 256, 0, 0x1EFFF, 1, true, 4096, 8},
    {"CORVEX-B                       ", "CORVEX-B", "ATmega2560", 0x40000, 256, 0, 0x3EFFF, 1, true, 4096, 8},
    {"CORVEX-C                       ", "CORVEX-C", "ATxmega128A1", 0x20000, 512, 0, 0x1FFFF, 1, true, 2048, 32},
    {"Corvex-D                       ", "Corvex-D", "ATxmega128A1U", 0x20000, 512, 0, 0x1FFFF, 1, true, 2048, 32},
    {"CORVEX-E                       ", "CORVEX-E", "ATxmega32A4", 0x8000, 256, 0, 0x7FFF, 1, true, 1024, 32},
    {"<CORVEX-F                     >", "CORVEX-F", "SAMD21J17A", 0x20000, 64, 0x4800, 0x1FFFF, 4, false, 0x20000, 64},
}};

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
