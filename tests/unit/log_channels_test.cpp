/*
 * Checks the text that the log channels put on their panes and how often they read the clock. The
 * stamped channels join a date and time to the text, while the plain ones pass it through. The
 * fixture ties a fake platform, a fresh AppState and a fake UI into one Context, so each test
 * starts with empty panes and zero clock reads.
 */
#include "app/log_channels.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"

namespace ox {
namespace {

struct LogFixture : ::testing::Test {
    fake::FakePlatform os;
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};
};

TEST_F(LogFixture, StampedChannelsPrefixDateTimeAndThreeBlanks) {
    // The hour is not padded (9), minutes and seconds are, and the 250 ms are dropped.
    os.now = {2026, 12, 14, 9, 5, 7, 250};
    LogBenchMark(ctx, "текст");
    LogBenchMark(ctx, "");
    EXPECT_EQ(ui.Lines(Pane::BenchMark),
              (std::vector<std::string>{"14.12.2026 9:05:07   текст", "14.12.2026 9:05:07   "}));
}

TEST_F(LogFixture, MidnightShowsOnlyTheDate) {
    os.now = {2026, 12, 15, 0, 0, 0, 0};
    LogBenchMark(ctx, "a");
    os.now = {2026, 12, 15, 0, 0, 0, 1};  // a millisecond past is no longer midnight
    LogBenchMark(ctx, "b");
    EXPECT_EQ(ui.Lines(Pane::BenchMark)[0], "15.12.2026   a");
    EXPECT_EQ(ui.Lines(Pane::BenchMark)[1], "15.12.2026 0:00:00   b");
}

TEST_F(LogFixture, DebugChannelIsSilentWithoutDebugModeAndDoesNotReadTheClock) {
    LogDebug(ctx, "x");
    EXPECT_TRUE(ui.Lines(Pane::Debug).empty());
    EXPECT_EQ(os.clockReads, 0);
    st.DebugMode = true;
    LogDebug(ctx, "y");
    // This test does not set os.now, so the expected stamp is the fake clock's starting time.
    EXPECT_EQ(ui.Lines(Pane::Debug), std::vector<std::string>{"14.12.2026 9:05:07   y"});
    EXPECT_EQ(os.clockReads, 1);
}

TEST_F(LogFixture, PlainChannelsWriteTextUnchanged) {
    LogDetails(ctx, " Модель");
    LogSmart(ctx, "");
    EXPECT_EQ(ui.Lines(Pane::Details), std::vector<std::string>{" Модель"});
    EXPECT_EQ(ui.Lines(Pane::Smart), std::vector<std::string>{""});
    EXPECT_EQ(os.clockReads, 0);
}

}  // namespace
}  // namespace ox
