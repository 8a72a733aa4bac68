// The time a run has left and how it is written.
#include "app/time_left.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(TimeLeft, FromTheAverageRateSinceThePhaseBegan) {
    struct Case {
        std::int64_t done, total, elapsedMs;
        std::optional<std::int64_t> left;
    };
    const Case cases[] = {
        {0, 100, 5000, std::nullopt},    // nothing done yet
        {50, 100, 999, std::nullopt},    // less than a second: too early to tell
        {50, 100, 1000, 1},              // half in a second: a second to go
        {25, 100, 10000, 30},            // a quarter in 10 s
        {100, 100, 4000, 0},             // done
        {101, 100, 4000, std::nullopt},  // past the total: nothing sensible
        {1, 3, 1000, 2},
        {1, 3000, 1001, 3002},  // rounded up, never promises too little
        {1'000'000'000'000, 20'000'000'000'000, 1'000'000, 19'000},  // 20 TB at 1 GB/s
    };
    for (const Case& c : cases) {
        TimeLeft t;
        t.Start(50'000);
        EXPECT_EQ(t.Update(c.done, c.total, 50'000 + c.elapsedMs), c.left)
            << c.done << "/" << c.total << " in " << c.elapsedMs;
    }
}

TEST(TimeLeft, WrittenAsHoursMinutesSeconds) {
    EXPECT_EQ(DurationText(0), "0:00:00");
    EXPECT_EQ(DurationText(245), "0:04:05");
    EXPECT_EQ(DurationText(97200), "27:00:00");
    EXPECT_EQ(DurationText(-5), "0:00:00");
}

}  // namespace
}  // namespace ox
