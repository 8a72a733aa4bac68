#include "app/time_left.h"

#include <cmath>
#include <cstdio>

namespace ox {

void TimeLeft::Start(std::int64_t nowMs) { startMs_ = nowMs; }

std::optional<std::int64_t> TimeLeft::Update(std::int64_t done, std::int64_t total,
                                             std::int64_t nowMs) const {
    const std::int64_t elapsed = nowMs - startMs_;
    if (done <= 0 || total < done || elapsed < 1000) return std::nullopt;
    const double rest = static_cast<double>(total - done) * static_cast<double>(elapsed) /
                        static_cast<double>(done) / 1000.0;
    return static_cast<std::int64_t>(std::ceil(rest));
}

std::string DurationText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

}  // namespace ox
