// The time a run has left, from the average rate since it began.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ox {

class TimeLeft {
public:
    // A phase begins (a write pass, a verification pass) at nowMs.
    void Start(std::int64_t nowMs);
    // Seconds left for `done` of `total` bytes at nowMs; nothing until the
    // phase has run a second and dealt with some bytes.
    std::optional<std::int64_t> Update(std::int64_t done, std::int64_t total,
                                       std::int64_t nowMs) const;

private:
    std::int64_t startMs_ = 0;
};

// "0:04:05", "27:00:00".
std::string DurationText(std::int64_t seconds);

}  // namespace ox
