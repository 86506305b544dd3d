#pragma once

#include <cstdint>

// The bytes of the bootloader's wire protocol. Every frame is the lead letter,
// a command letter and the command's arguments, most significant byte first;
// the bootloader acknowledges with a carriage return.
namespace Wire {

inline constexpr uint8_t kLead = 'I';
inline constexpr uint8_t kAck = 0x0D;

enum class Command : uint8_t {
    Identify = 'S',         // reply: 256 bytes, "DT", version, identifier
    StartApplication = 'E', // reply: acknowledgement
    EraseFlash = 'N',       // reply: one acknowledgement per erase row
    EraseEeprom = 'U',      // reply: one acknowledgement per EEPROM byte
    SetAddress = 'A',       // 24-bit address; reply: acknowledgement
    WriteBlock = 'B',       // 16-bit size, memory, then the data; reply: acknowledgement
    ReadBlock = 'g',        // 16-bit size, memory; reply: the data
};

// Which memory a block frame is for.
enum class Memory : uint8_t {
    Flash = 'F',
    Eeprom = 'E',
};

constexpr uint8_t Byte(Command c)
{
    return static_cast<uint8_t>(c);
}

constexpr uint8_t Byte(Memory m)
{
    return static_cast<uint8_t>(m);
}

}  // namespace Wire
