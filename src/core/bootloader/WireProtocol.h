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

// Frame sizes on the wire. A command frame is the lead and the command
// letter; an address frame and a block frame carry three more bytes (a 24-bit
// address; a 16-bit size and the memory).
inline constexpr int kCommandFrameSize = 2;
inline constexpr int kLongFrameSize = 5;
inline constexpr int kAckSize = 1;
// The flash wants its page write time between a block frame's header and
// its data; the host waits that long.
inline constexpr int kFlashPagePauseMs = 20;
// 10 bits a byte (start, 8 data, stop).
inline constexpr int kBitsPerByte = 10;

constexpr uint8_t Byte(Command c)
{
    return static_cast<uint8_t>(c);
}

constexpr uint8_t Byte(Memory m)
{
    return static_cast<uint8_t>(m);
}

}  // namespace Wire
