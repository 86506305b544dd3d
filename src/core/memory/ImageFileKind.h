#pragma once

#include <QString>

// What a file that gave no Intel HEX data plainly is instead, told from its
// first bytes, and what makes Intel HEX of it: "an ELF file; Kavrito reads
// Intel HEX: `avr-objcopy -O ihex` makes one". Empty for a file that may be
// meant as Intel HEX (empty, text without records, an end record alone) and
// for one that cannot be read.
QString NotIntelHexText(const QString& path);
