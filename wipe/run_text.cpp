#include "wipe/run_text.h"

#include <cmath>
#include <cstdio>

#include "report/text_format.h"

namespace ox {

std::int64_t RoundHalfEven(double x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(x));
}

std::string SpeedText(std::int64_t bytes, std::int64_t elapsedMs, const std::string& separator) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(elapsedMs) / 1000.0);
    std::string s = buf;
    if (auto dot = s.find('.'); dot != std::string::npos) s.replace(dot, 1, separator);
    return s + " МБ/с";
}

std::string OffsetAndLba(std::int64_t offset, std::int64_t sectorSize) {
    std::int64_t lba = sectorSize > 0 ? RoundHalfEven(static_cast<double>(offset) / sectorSize) : 0;
    return GroupThousands(offset) + "    LBA " + GroupThousands(lba);
}

std::string SectorLabel(std::int64_t endOffset, std::int64_t sectorSize) {
    return "Текущий сектор: " + GroupThousands(RoundHalfEven(static_cast<double>(endOffset) /
                                                             static_cast<double>(sectorSize)));
}

}  // namespace ox
