// Texts and roundings an erase run and its verification share.
#pragma once

#include <cstdint>
#include <string>

namespace ox {

// Halves go to the even neighbour (the default rounding mode).
std::int64_t RoundHalfEven(double x);
// Bytes per millisecond / 1000, one decimal, the user's separator, no
// grouping, then " МБ/с".
std::string SpeedText(std::int64_t bytes, std::int64_t elapsedMs, const std::string& separator);
// "4,194,304    LBA 8,192".
std::string OffsetAndLba(std::int64_t offset, std::int64_t sectorSize);
// "Текущий сектор: N" for the end of a block.
std::string SectorLabel(std::int64_t endOffset, std::int64_t sectorSize);

}  // namespace ox
