// The format routine over the fake platform and a recording front: the
// confirmation, the log's header and closing lines, the lock, the run, the
// re-read, the release, Stop and closing the window during a run.
#include "app/format_routine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "erase_fixture.h"
#include "fakes/fake_ui.h"
#include "report/text_format.h"
#include "wipe/write_loop.h"

namespace ox {
namespace {

using test::kOld;

struct RoutineFixture : test::DriveFixture {
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};

    // A chosen, open drive whose medium holds kOld everywhere.
    void Drive(std::int64_t sectors, std::uint32_t sectorSize = 512) {
        AddDrive(sectors, sectorSize);
        TDeviceTable& e = st.DeviceTable[1];
        e.DevicePath = drive->path;
        e.DeviceNumber = 3;
        e.IdentifyData.LBA = sectors;
        e.IdentifyData.SectorSize = sectorSize;
        st.DeviceCount = 1;
        st.SelectedDevice = 1;
        st.DriveChosen = true;
        st.DiskName = "[3]  FAKE DISK    F1    [disk]";
        st.DeviceHandle = handle;
    }
    void SetUp() override {
        Drive(2048);
        Volume("/dev/fake3p1", win::kFileDeviceDisk, 3, 1);
        ui.confirmResult = 6;
    }
    // The format log without time stamps.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        for (const auto& l : ui.Lines(Pane::BenchMark)) {
            auto at = l.find("   ");
            out.push_back(at == std::string::npos ? "<plain>" + l : l.substr(at + 3));
        }
        return out;
    }
    bool Logged(const std::string& line) {
        auto l = Log();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

TEST_F(RoutineFixture, CancelDoesNothingAtAll) {
    ui.confirmResult = 2;
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Declined);
    EXPECT_EQ(ui.events, std::vector<std::string>{"confirm"});
    EXPECT_TRUE(ui.Lines(Pane::BenchMark).empty());
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(os.RequestsWith(ioctl::kFsctlLockVolume).empty());
    EXPECT_EQ(ui.confirmTexts,
              (std::vector<std::string>{
                  "Предупреждение", "Все данные на выбранном устройстве будут потеряны",
                  "Вы абсолютно уверены, что хотите безвозвратно уничтожить все данные на этом "
                  "устройстве?\r\n\r\n[3]  FAKE DISK    F1    [disk]"}));
}

TEST_F(RoutineFixture, NoChosenDriveNoDialog) {
    st.DriveChosen = false;
    st.SelectedDevice = -1;
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::NoDrive);
    EXPECT_TRUE(ui.events.empty());
}

TEST_F(RoutineFixture, CompletedRunInOrder) {
    ui.quickWipe = false;
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Completed);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm", "work-off", "stop-on", "bar-normal",
                                                   "bar-paused", "stop-off", "work-on"}));
    EXPECT_TRUE(ui.stopFocused);
    auto log = Log();
    ASSERT_GE(log.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
              (std::vector<std::string>{" ", std::string(49, '='), ProgramBanner(),
                                        "Низкоуровневое форматирование: " + st.DiskName,
                                        "Емкость устройства: 2048 секторов",
                                        "Блокировка устройства... ", "Форматирование... "}));
    EXPECT_EQ(log[log.size() - 3], "Низкоуровневое форматирование завершено.");
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_EQ(log.back(), "Не забудьте создать новые разделы.");
    auto upd = os.RequestsWith(ioctl::kDiskUpdateProperties);
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_EQ(upd[0].handle, st.DeviceHandle);
    EXPECT_TRUE(st.LockedVolumeHandles.empty());
    EXPECT_TRUE(os.remounted.empty());  // a run took place: nothing mounted again
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
    EXPECT_FALSE(st.FormatRunning);
}

TEST_F(RoutineFixture, TheLockStepsShowInTheLogInDebugModeOnly) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        st.DebugMode = debug;
        ui.panes.clear();
        EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Completed);
        EXPECT_EQ(Logged("Поиск разделов..."), debug);
        EXPECT_EQ(Logged("Блокировка /dev/fake3p1"), debug);
    }
}

TEST_F(RoutineFixture, QuickStateIsReadBeforeTheDialog) {
    Drive(16 * 2048);  // 16 MiB
    ui.quickWipe = true;
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Completed);
    EXPECT_EQ(FirstNot(kOld, kQuickHeadBytes, Size() - kQuickTailBytes), -1);
    EXPECT_TRUE(Logged("Емкость устройства: 32,768 секторов"));  // the full count
}

TEST_F(RoutineFixture, LockFailureLogsItsTextAndNothingAfter) {
    os.devices["/dev/fake3p1"].replies[ioctl::kFsctlLockVolume] = {fake::Reply{false, 5, {}}};
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::LockFailed);
    auto log = Log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log.back(),
              "Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых файлов на "
              "этом устройстве и повторите попытку. ");
    EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm", "work-off", "work-on"}));
    EXPECT_EQ(os.RequestsWith(ioctl::kDiskUpdateProperties).size(), 1u);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(ui.stopEnabled);
}

TEST_F(RoutineFixture, ClosingDuringARunStopsItAndClosesAfterRelease) {
    const Handle drive = st.DeviceHandle;
    bool writeThroughClosed = false;
    os.onWrite = [&](std::int64_t off, std::uint32_t size) {
        writes.emplace_back(off, size);
        if (!os.IsOpen(drive)) writeThroughClosed = true;
    };
    bool refused = false;
    ui.onProcessEvents = [&] {
        if (ui.pumps == 3) refused = !RequestClose(ctx);
    };
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Cancelled);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writeThroughClosed);
    EXPECT_TRUE(os.IsOpen(drive));  // still open for the properties update
    EXPECT_EQ(os.RequestsWith(ioctl::kDiskUpdateProperties).back().handle, drive);
    EXPECT_TRUE(st.LockedVolumeHandles.empty());
    EXPECT_TRUE(st.CloseRequested);
    EXPECT_EQ(Log().back(), "Не забудьте создать новые разделы.");
    // The front closes now; the handle goes with it.
    EXPECT_TRUE(RequestClose(ctx));
    EXPECT_FALSE(os.IsOpen(drive));
}

TEST_F(RoutineFixture, NoBufferMeansNoRunAndTheVolumesComeBack) {
    // Through the routine the buffer is the real one; the loop's own test
    // covers its failure. Here: a lock failure on a second volume mounts
    // the first again.
    Volume("/dev/fake3p2", win::kFileDeviceDisk, 3, 2).replies[ioctl::kFsctlDismountVolume] = {
        fake::Reply{false, 5, {}}};
    EXPECT_EQ(LowLevelFormat(ctx), FormatResult::LockFailed);
    EXPECT_EQ(os.remounted.size(), 2u);  // the failed one, then the locked one at release
    EXPECT_FALSE(Logged("Не забудьте создать новые разделы."));
}

// Whether a run took place decides what the release does: until the first
// write nothing on the drive changed, so its volumes are mounted again.
TEST_F(RoutineFixture, NoWriteMeansNoRunAndTheVolumesComeBack) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        FormatResult result;
        bool ran;
    };
    const Row rows[] = {
        {"stop before the first write",
         [this] {
             ui.onProcessEvents = [this] {
                 if (ui.pumps == 1) btStopClick(ctx);
             };
         },
         FormatResult::Cancelled, false},
        {"not the chosen disk", [this] { drive->identityChanged = true; }, FormatResult::DeviceLost,
         false},
        {"stop after the first write",
         [this] {
             ui.onProcessEvents = [this] {
                 if (ui.pumps == 2) btStopClick(ctx);
             };
         },
         FormatResult::Cancelled, true},
        {"completed", [] {}, FormatResult::Completed, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        os = fake::FakePlatform{};
        ui = fake::FakeUi{};
        ui.confirmResult = 6;
        writes.clear();
        SetUp();
        row.arrange();
        EXPECT_EQ(LowLevelFormat(ctx), row.result);
        EXPECT_EQ(!writes.empty(), row.ran);
        EXPECT_EQ(os.remounted.size(), row.ran ? 0u : 1u);
        EXPECT_TRUE(st.LockedVolumeHandles.empty());
    }
}

// A drive that refused direct writes is written through the cache: one line says so.
TEST_F(RoutineFixture, BufferedWritesAreSaidOnce) {
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered);
        ui.panes.clear();
        os.writesBuffered = buffered;
        EXPECT_EQ(LowLevelFormat(ctx), FormatResult::Completed);
        const auto log = Log();
        const std::string line =
            "Устройство не принимает прямую запись: данные идут через системный кэш.";
        EXPECT_EQ(std::count(log.begin(), log.end(), line), buffered ? 1 : 0);
        if (buffered) {
            auto at = std::find(log.begin(), log.end(), line);
            EXPECT_EQ(*(at - 1), "Форматирование... ");
        }
    }
}

}  // namespace
}  // namespace ox
