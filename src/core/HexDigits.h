#pragma once

#include <array>
#include <cstdint>

// The value of a hexadecimal digit (either case), -1 for any other
// character: one look-up, as every HEX record and every byte shown goes
// through here.
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
    std::array<int8_t, 256> digits{};
    digits.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        digits[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        digits[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
        digits[static_cast<size_t>(c - 'A' + 'a')] = static_cast<int8_t>(c - 'A' + 10);
    }
    return digits;
}();

// The digits a byte is written with, upper case ("A5").
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

inline int HexDigitValue(char32_t c) noexcept
{
    return c < 256 ? kHexDigitValues[static_cast<size_t>(c)] : -1;
}
