#include "Memories.h"

#include "Session.h"
#include "bootloader/WireProtocol.h"

constexpr MemoryDescriptor kFlashMemory{true,
                                    "Flash",
                                    "FLASH",
                                    &Session::FlashBuffer,
                                    &Session::FlashPageList,
                                    &Session::FlashFile,
                                    &Session::FlashStatus,
                                    Wire::Byte(Wire::Memory::Flash),
                                    &TMicroModul::FlashSize,
                                    &TMicroModul::FlashPageSize};

constexpr MemoryDescriptor kEepromMemory{false,
                                     "Eeprom",
                                     "EEPROM",
                                     &Session::EepromBuffer,
                                     &Session::EepromPageList,
                                     &Session::EepromFile,
                                     &Session::EepromStatus,
                                     Wire::Byte(Wire::Memory::Eeprom),
                                     &TMicroModul::EepromSize,
                                     &TMicroModul::EepromPageSize};
