#pragma once

#include <QByteArray>

#include <cstdint>

// Intel HEX text of `data` placed at `base`, as avr-objcopy writes it: 16
// data bytes per record, CR LF line ends, an extended linear address record
// wherever the upper 16 address bits change, and an end record. Pages of
// `pageSize` bytes that hold only 0xFF are left out unless `keepBlankPages`:
// they are what an erased memory reads anyway.
QByteArray FormatIntelHex(const QByteArray& data, uint32_t base, int pageSize, bool keepBlankPages);
