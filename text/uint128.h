// Unsigned 128-bit counters as drives report them (NVMe health counters),
// and their exact decimal text.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

__extension__ typedef unsigned __int128 Uint128;

inline constexpr Uint128 MakeUint128(std::uint64_t high, std::uint64_t low) {
    return (static_cast<Uint128>(high) << 64) | low;
}

// Every digit, never wrapped or rounded.
inline std::string DecimalText(Uint128 v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

// A little-endian counter of `bytes` (at most 16) bytes.
inline Uint128 LittleEndianUint128(const std::uint8_t* p, int bytes) {
    Uint128 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace ox
