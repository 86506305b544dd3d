#pragma once

#include "memory/MicroModul.h"

#include <cstdint>

class QString;
class TPageList;
class THexContainer;
struct Session;
enum class MemoryStatus;

// Flash or EEPROM, as the jobs, the image buffers and the transfers tell them
// apart: the names their texts use, where the session keeps the memory's
// image, and the memory as the bootloader sees it.
struct MemoryDescriptor {
    bool Flash;
    const char* Name;    // "Flash", "Eeprom", as the texts spell it
    const char* Heading; // "FLASH", "EEPROM", for the headings
    THexContainer Session::*Buffer;
    TPageList Session::*PageList;
    QString Session::*File;
    MemoryStatus Session::*Status;
    uint8_t WireMemory; // the memory byte of a block frame
    int TMicroModul::*Size;
    int TMicroModul::*PageSize;

    // The pages a transfer covers (the application area of the flash, the
    // whole EEPROM) and the address of the first.
    int pages(const TMicroModul& m) const { return Flash ? m.ApplicationPages() : m.EepromPages(); }
    int firstAddress(const TMicroModul& m) const { return Flash ? m.FlashStartAdress : 0; }
    int pageSize(const TMicroModul& m) const { return m.*PageSize; }
};

extern const MemoryDescriptor kFlashMemory;
extern const MemoryDescriptor kEepromMemory;

inline const MemoryDescriptor& MemoryOf(bool flash)
{
    return flash ? kFlashMemory : kEepromMemory;
}
