// The format run over the fake platform: the write loop, the volume locking
// and the format routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"
#include "platform/winio.h"
#include "report/text_format.h"
#include "wipe/format_control.h"
#include "wipe/volume_lock.h"
#include "wipe/write_loop.h"

namespace ox {
namespace {

constexpr std::uint8_t kOld = 0xAA;  // what the medium holds before a run

std::vector<std::uint8_t> DeviceNumberReply(std::uint32_t type, std::uint32_t number,
                                            std::uint32_t partition) {
    win::STORAGE_DEVICE_NUMBER n{type, number, partition};
    std::vector<std::uint8_t> v(sizeof n);
    std::memcpy(v.data(), &n, sizeof n);
    return v;
}

struct FormatFixture : ::testing::Test {
    fake::FakePlatform os;
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};
    fake::Device* drive = nullptr;
    std::vector<std::pair<std::int64_t, std::uint32_t>> writes;  // offset, size
    std::int64_t clockMs = 0;

    // A chosen, open drive whose medium holds kOld everywhere.
    void Drive(std::int64_t sectors, std::uint32_t sectorSize = 512) {
        drive = &fake::AddSimpleDrive(os, 3, "", "FAKE DISK", "F1", "S1", sectors, win::bus::kSata,
                                      sectorSize);
        drive->disk.assign(static_cast<std::size_t>(sectors * sectorSize), kOld);
        TDeviceTable& e = st.DeviceTable[1];
        e.DevicePath = drive->path;
        e.DeviceNumber = 3;
        e.IdentifyData.LBA = sectors;
        e.IdentifyData.SectorSize = sectorSize;
        st.DeviceCount = 1;
        st.SelectedDevice = 1;
        st.DriveChosen = true;
        st.DiskName = "[3]  FAKE DISK    F1    [disk]";
        st.DeviceHandle = os.CreateFile(drive->path, kGenericRead | kGenericWrite, 0);
        os.onWrite = [this](std::int64_t off, std::uint32_t size) {
            writes.emplace_back(off, size);
        };
    }
    // A clock that moves `stepMs` on every reading.
    void ClockStep(std::int64_t stepMs) {
        os.onNow = [this, stepMs] {
            clockMs += stepMs;
            SetClock(clockMs);
        };
    }
    void SetClock(std::int64_t ms) {
        std::int64_t base = 9 * 3600000;  // 09:00 on the fake's day
        std::int64_t t = base + ms;
        os.now.hour = static_cast<int>(t / 3600000);
        os.now.minute = static_cast<int>(t / 60000 % 60);
        os.now.second = static_cast<int>(t / 1000 % 60);
        os.now.millisecond = static_cast<int>(t % 1000);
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
    // First offset in [from, to) whose byte is not `value`, or -1.
    std::int64_t FirstNot(std::uint8_t value, std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i)
            if (drive->disk[static_cast<std::size_t>(i)] != value) return i;
        return -1;
    }
    std::int64_t Size() { return static_cast<std::int64_t>(drive->disk.size()); }
};

// --- the write loop -----------------------------------------------------------

TEST_F(FormatFixture, FullRunZeroesEveryByteAndCompletes) {
    Drive(9000);  // 4,608,000 bytes: the last block is cut
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Completed);
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
    EXPECT_EQ(writes.front(), (std::pair<std::int64_t, std::uint32_t>{0, 65536}));
    EXPECT_EQ(writes.back().first + writes.back().second, Size());
    ASSERT_GE(writes.size(), 2u);
    EXPECT_LT(writes.back().second, writes[writes.size() - 2].second);  // cut to what is left
    EXPECT_EQ(ui.progressPosition, 100);
    EXPECT_EQ(ui.labels[FormatLabel::Percent], "100% завершено");
    EXPECT_EQ(ui.labels[FormatLabel::Position], "Текущий сектор: 9000");
    auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Средняя скорость: " + ui.labels[FormatLabel::Speed]);
    EXPECT_EQ(log.back(), "Низкоуровневое форматирование завершено.");
    EXPECT_GE(ui.pumps, static_cast<int>(writes.size()) + 1);  // one per block and one at start
}

struct ErrorRow {
    std::uint32_t code;
    std::string line;  // after the offset
    bool lost;
};

TEST_F(FormatFixture, ErrorTableRowByRow) {
    const ErrorRow rows[] = {
        {2, ":   2 - Носитель был отключен", true},
        {19, ":   19 - Носитель защищен от записи", false},
        {21, ":   21 - Устройство не готово (тайм-аут)", false},
        {55, ":   55 - Носитель был отключен", true},
        {121, ":   121 - Устройство не готово (тайм-аут)", false},
        {1117, ":   1117 - Ошибка устройства ввода-вывода", false},
        {87, ":   87", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        os.devices.clear();
        st = AppState{};
        ui = fake::FakeUi{};
        writes.clear();
        Drive(2048);  // 1 MiB: 16 blocks
        drive->writeErrors[65536 * 2 + 512] = row.code;
        FormatEnding e = ZeroFillDrive(ctx, false);
        auto log = Log();
        EXPECT_TRUE(Logged("Ошибка форматирования произошла по смещению 131,072" + row.line));
        if (row.lost) {
            EXPECT_EQ(e, FormatEnding::DeviceLost);
            EXPECT_TRUE(Logged("Устройство было отключено, прерывание..."));
            EXPECT_EQ(log.back(), "Операция прекращена по смещению 131,072    LBA 256");
            EXPECT_EQ(writes.size(), 3u);  // nothing after the failed block
            EXPECT_EQ(FirstNot(kOld, 131072, Size()), -1);
        } else {
            EXPECT_EQ(e, FormatEnding::CompletedWithErrors);
            EXPECT_EQ(log.back(),
                      "Низкоуровневое форматирование завершено с ошибками. Пропущено байт: 65,536");
            EXPECT_EQ(FirstNot(0, 0, 131072), -1);
            EXPECT_EQ(FirstNot(kOld, 131072, 196608), -1);  // skipped, never retried
            EXPECT_EQ(FirstNot(0, 196608, Size()), -1);
        }
        EXPECT_FALSE(Logged("Низкоуровневое форматирование завершено."));
    }
}

TEST_F(FormatFixture, WriteProtectedDriveIsNeverCalledComplete) {
    Drive(1024);
    for (std::int64_t off = 0; off < Size(); off += 65536) drive->writeErrors[off] = 19;
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::CompletedWithErrors);
    auto log = Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("19 - Носитель защищен от записи") !=
                                       std::string::npos;
                            }),
              8);
    EXPECT_EQ(log.back(),
              "Низкоуровневое форматирование завершено с ошибками. Пропущено байт: 524,288");
    EXPECT_EQ(FirstNot(kOld, 0, Size()), -1);
}

TEST_F(FormatFixture, SeekFailureSkipsTheBlock) {
    Drive(1024);
    drive->seekErrors[65536] = 87;
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::CompletedWithErrors);
    EXPECT_TRUE(Logged("Ошибка поиска произошла по смещению 65,536"));
    EXPECT_EQ(FirstNot(kOld, 65536, 131072), -1);
    EXPECT_EQ(Log().back(),
              "Низкоуровневое форматирование завершено с ошибками. Пропущено байт: 65,536");
}

TEST_F(FormatFixture, FailedFlushEndsWithErrors) {
    Drive(1024);
    drive->flushError = err::kIoDevice;
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::CompletedWithErrors);
    auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3],
              "Ошибка сброса данных на устройство: Ошибка ввода-вывода на устройстве");
    EXPECT_EQ(log.back(), "Низкоуровневое форматирование завершено с ошибками. Пропущено байт: 0");
}

TEST_F(FormatFixture, DeviceLostAndStopInTheSamePassThenTheNextRunIsWhole) {
    Drive(2048);
    drive->lostAfterOffset = 65536 * 4;
    ui.onProcessEvents = [this] {
        if (ui.pumps == 6) st.StopRequested = true;  // the pass that loses the drive
    };
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::DeviceLost);
    EXPECT_EQ(Log().back(), "Операция прекращена по смещению 262,144    LBA 512");
    EXPECT_TRUE(st.StopRequested);  // left as it was

    // The stale request must not cancel the next run at offset 0.
    drive->lostAfterOffset.reset();
    ui.onProcessEvents = nullptr;
    writes.clear();
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Completed);
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
    EXPECT_FALSE(Logged("Операция отменена по смещению 0    LBA 0"));
}

TEST_F(FormatFixture, StopAtTheHeadOfAPassFinishesTheBlockInHand) {
    Drive(2048);
    ui.onProcessEvents = [this] {
        if (ui.pumps == 4) st.StopRequested = true;  // pump 1 is the start, 4 is block 3's
    };
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Cancelled);
    EXPECT_EQ(writes.size(), 3u);
    EXPECT_EQ(Log().back(), "Операция отменена по смещению 196,608    LBA 384");
    EXPECT_FALSE(st.StopRequested);
    EXPECT_NE(ui.progressPosition, 100);
    EXPECT_EQ(FirstNot(kOld, 196608, Size()), -1);
}

TEST_F(FormatFixture, StopInTheFinalPassIsCancelledAtTheEnd) {
    Drive(256);  // two blocks
    ui.onProcessEvents = [this] {
        if (ui.pumps == 3) st.StopRequested = true;
    };
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Cancelled);
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
    EXPECT_EQ(ui.progressPosition, 100);
    EXPECT_EQ(Log().back(), "Операция отменена по смещению 131,072    LBA 256");
}

TEST_F(FormatFixture, BlockDoublesFromPassTwentyWhileTenPassesTakeUnderASecond) {
    Drive(65536 * 3 / 512 * 100);  // 19.2 MiB
    ZeroFillDrive(ctx, false);
    ASSERT_GE(writes.size(), 45u);
    for (std::size_t pass = 1; pass <= 45; ++pass) {
        std::uint32_t want = pass < 20 ? 65536 : pass < 30 ? 131072 : pass < 40 ? 262144 : 524288;
        EXPECT_EQ(writes[pass - 1].second, want) << "pass " << pass;
    }
}

TEST_F(FormatFixture, BlockStaysWhenTenPassesTakeASecondOrMore) {
    Drive(2048 * 4);
    ClockStep(100);  // at least one reading per pass
    ZeroFillDrive(ctx, false);
    for (const auto& w : writes) EXPECT_EQ(w.second, 65536u);
}

TEST_F(FormatFixture, ClockSetBackKeepsTheSpeedLabelAndCountsAsFast) {
    Drive(65536 * 3 / 512 * 10);
    ui.labels[FormatLabel::Speed] = "7.5 МБ/с";
    ClockStep(-50);
    ZeroFillDrive(ctx, false);
    EXPECT_EQ(ui.labels[FormatLabel::Speed], "7.5 МБ/с");
    EXPECT_TRUE(Logged("Средняя скорость: 7.5 МБ/с"));
    EXPECT_EQ(writes[19].second, 131072u);
}

TEST_F(FormatFixture, SpeedIsMegabytesPerSecondWithTheUserSeparator) {
    Drive(2048);  // 1,048,576 bytes
    os.decimalSeparator = ",";
    ClockStep(1);
    ZeroFillDrive(ctx, false);
    // Every line and label reads the clock; what matters is the form.
    const std::string s = ui.labels[FormatLabel::Speed];
    ASSERT_GE(s.size(), 10u) << s;
    EXPECT_EQ(s.substr(s.size() - 8), " МБ/с");
    EXPECT_NE(s.find(','), std::string::npos) << s;
    EXPECT_EQ(s.find(','), s.size() - 8 - 2) << s;  // one decimal
}

TEST_F(FormatFixture, PercentRoundsHalvesToEven) {
    Drive(25600);  // 13,107,200 bytes: pass 5 ends at 2.5 %, pass 7 at 3.5 %
    std::vector<std::string> shown;
    ui.onProcessEvents = [&] { shown.push_back(ui.labels[FormatLabel::Percent]); };
    ZeroFillDrive(ctx, false);
    ASSERT_GE(shown.size(), 8u);
    EXPECT_EQ(shown[5], "2% завершено");  // shown[0] is the pump before the loop
    EXPECT_EQ(shown[7], "4% завершено");
}

TEST_F(FormatFixture, TotalZeroCompletesWithoutWriting) {
    Drive(0);
    ui.labels[FormatLabel::Speed] = "3.0 МБ/с";
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Completed);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(ui.progressPosition, 100);
    EXPECT_EQ(Log(), (std::vector<std::string>{"Средняя скорость: 3.0 МБ/с",
                                               "Низкоуровневое форматирование завершено."}));
}

TEST_F(FormatFixture, QuickRunZeroesTheHeadAndTheTailOnly) {
    for (std::uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        os.devices.clear();
        st = AppState{};
        ui = fake::FakeUi{};
        writes.clear();
        const std::int64_t size = 16 * 1048576;
        Drive(size / sector, sector);
        std::vector<int> percents;
        ui.onProcessEvents = [&] { percents.push_back(ui.progressPosition); };
        EXPECT_EQ(ZeroFillDrive(ctx, true), FormatEnding::Completed);
        EXPECT_EQ(FirstNot(0, 0, kQuickHeadBytes), -1);
        EXPECT_EQ(FirstNot(kOld, kQuickHeadBytes, size - kQuickTailBytes), -1);
        EXPECT_EQ(FirstNot(0, size - kQuickTailBytes, size), -1);
        std::int64_t bytes = 0;
        for (const auto& w : writes) {
            bytes += w.second;
            EXPECT_EQ(w.first % sector, 0);
            EXPECT_EQ(w.second % sector, 0u);
        }
        EXPECT_EQ(bytes, kQuickHeadBytes + kQuickTailBytes);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(ui.progressPosition, 100);
        EXPECT_EQ(ui.labels[FormatLabel::Position],
                  "Текущий сектор: " + GroupThousands(size / sector));
    }
}

TEST_F(FormatFixture, QuickRunOnADriveSmallerThanBothRangesZeroesItWhole) {
    Drive(20000);  // 10,240,000 bytes: less than the two ranges together
    EXPECT_EQ(ZeroFillDrive(ctx, true), FormatEnding::Completed);
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
}

TEST(WriteRanges, QuickRanges) {
    EXPECT_TRUE(RangesToWrite(0, true).empty());
    EXPECT_EQ(RangesToWrite(5000, false).size(), 1u);
    auto small = RangesToWrite(kQuickHeadBytes + kQuickTailBytes, true);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].length, kQuickHeadBytes + kQuickTailBytes);
    auto big = RangesToWrite(kQuickHeadBytes + kQuickTailBytes + 512, true);
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[1].offset, kQuickHeadBytes + 512);
    EXPECT_EQ(big[1].length, kQuickTailBytes);
}

TEST_F(FormatFixture, FourKSectorDriveIsErasedWhole) {
    Drive(1000, 4096);
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::Completed);
    EXPECT_EQ(FirstNot(0, 0, Size()), -1);
    EXPECT_EQ(ui.labels[FormatLabel::Position], "Текущий сектор: 1000");
}

TEST_F(FormatFixture, NoBufferNoWrite) {
    Drive(1024);
    auto none = [](std::size_t, std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(ZeroFillDrive(ctx, false, none), FormatEnding::NotRun);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "Не удалось выделить буфер записи (33,554,432 байт). На устройство "
                         "ничего не записано."}));
}

TEST_F(FormatFixture, ChangedDriveIsReportedGoneAndNothingIsWritten) {
    Drive(1024);
    drive->identityChanged = true;
    EXPECT_EQ(ZeroFillDrive(ctx, false), FormatEnding::DeviceLost);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(FirstNot(kOld, 0, Size()), -1);
    auto log = Log();
    EXPECT_EQ(log.front(), "Устройство было отключено, прерывание...");
    EXPECT_EQ(log.back(), "Операция прекращена по смещению 0    LBA 0");
}

// --- volume locking -----------------------------------------------------------

struct LockFixture : FormatFixture {
    fake::Device& Volume(const std::string& path, std::uint32_t type, std::uint32_t number,
                         std::uint32_t partition) {
        fake::Device& v = os.AddVolume(path);
        v.replies[ioctl::kStorageGetDeviceNumber] = {
            fake::Reply{true, 0, DeviceNumberReply(type, number, partition)}};
        v.replies[ioctl::kFsctlLockVolume] = {fake::Reply{}};
        v.replies[ioctl::kFsctlDismountVolume] = {fake::Reply{}};
        v.replies[ioctl::kFsctlAllowExtendedDasdIo] = {fake::Reply{false, 1, {}}};
        os.logicalDrives += path + std::string(1, '\0');
        return v;
    }
    std::vector<std::string> Locked() {
        std::vector<std::string> out;
        for (const auto& r : os.RequestsWith(ioctl::kFsctlDismountVolume)) out.push_back(r.path);
        return out;
    }
};

TEST_F(LockFixture, LocksTheDisksVolumesOnlyAndKeepsThemUntilRelease) {
    Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
    Volume("/dev/b1", win::kFileDeviceDisk, 4, 1);
    // An optical drive may carry the same number: it is not on the disk.
    Volume("/dev/sr3", win::kFileDeviceCdRom, 3, 0);
    Volume("/dev/a2\\", win::kFileDeviceDisk, 3, 2);
    os.AddVolume("/dev/a2") = os.devices["/dev/a2\\"];
    EXPECT_TRUE(LockDiskVolumes(ctx, 3));
    EXPECT_EQ(Locked(), (std::vector<std::string>{"/dev/a1", "/dev/a2"}));
    ASSERT_EQ(st.LockedVolumeHandles.size(), 2u);
    for (Handle h : st.LockedVolumeHandles) EXPECT_TRUE(os.IsOpen(h));
    EXPECT_TRUE(ui.Lines(Pane::BenchMark).empty());  // nothing outside debug mode
    auto held = st.LockedVolumeHandles;
    ReleaseDiskVolumes(ctx, true);
    EXPECT_TRUE(st.LockedVolumeHandles.empty());
    for (Handle h : held) EXPECT_FALSE(os.IsOpen(h));
    EXPECT_TRUE(os.remounted.empty());
}

TEST_F(LockFixture, DebugModeTracesEveryStep) {
    st.DebugMode = true;
    Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
    EXPECT_TRUE(LockDiskVolumes(ctx, 3));
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  "Поиск разделов...", "Готово.", "Получение данных устройства...", "Готово.",
                  "Найденный раздел /dev/a1      Тип устройства: 7   Номер устройства: 3   "
                  "Раздел: 1",
                  "Блокировка /dev/a1", "Дескриптор получен!", "Блокировка тома...", "Готово.",
                  "Демонтирование тома...", "Готово.", "Расширение ввода-вывода...", "Готово."}));
}

TEST_F(LockFixture, FailuresAndWhatStaysLocked) {
    struct Case {
        const char* name;
        std::function<void(fake::Device&)> breakIt;
        bool plainLine;
    };
    const Case cases[] = {
        {"open", [](fake::Device& d) { d.dataOpenError = err::kAccessDenied; }, true},
        {"lock",
         [](fake::Device& d) {
             d.replies[ioctl::kFsctlLockVolume] = {fake::Reply{false, 5, {}}};
         },
         false},
        {"dismount",
         [](fake::Device& d) {
             d.replies[ioctl::kFsctlDismountVolume] = {fake::Reply{false, 5, {}}};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os = fake::FakePlatform{};
        st = AppState{};
        ui = fake::FakeUi{};
        Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
        c.breakIt(Volume("/dev/a2", win::kFileDeviceDisk, 3, 2));
        Volume("/dev/a3", win::kFileDeviceDisk, 3, 3);
        EXPECT_FALSE(LockDiskVolumes(ctx, 3));
        ASSERT_EQ(st.LockedVolumeHandles.size(), 1u);  // the first stays locked
        EXPECT_TRUE(os.IsOpen(st.LockedVolumeHandles[0]));
        EXPECT_EQ(os.RequestsWith(ioctl::kFsctlLockVolume).back().path,
                  std::string(c.name) == "open" ? "/dev/a1" : "/dev/a2");
        if (c.plainLine) {
            EXPECT_EQ(ui.Lines(Pane::BenchMark), (std::vector<std::string>{"Неверный дескриптор"}));
        } else {
            EXPECT_TRUE(ui.Lines(Pane::BenchMark).empty());
            // The failed volume's handle is closed after its mounts were put back.
            ASSERT_EQ(os.remounted.size(), 1u);
            EXPECT_FALSE(os.IsOpen(os.remounted[0]));
        }
        Handle first = st.LockedVolumeHandles[0];
        os.remounted.clear();
        ReleaseDiskVolumes(ctx, false);  // no run: mounted again
        EXPECT_EQ(os.remounted, std::vector<Handle>{first});
        EXPECT_FALSE(os.IsOpen(first));
    }
}

TEST_F(LockFixture, DriveRootListAndItsFailures) {
    os.logicalDrives = std::string("C:\\\0D:\0", 6);
    DriveRootList list{"stale"};
    GetLogicalDriveList(os, list);
    EXPECT_EQ(list, (DriveRootList{"C:", "D:"}));
    os.logicalDrivesFail = true;
    GetLogicalDriveList(os, list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(LockDiskVolumes(ctx, 3));  // nothing found: nothing to lock
}

TEST_F(LockFixture, ALongListIsReadWholeSoNoVolumeOfTheDiskIsMissed) {
    // 200 roots of 20 characters: far past 1024 characters and 128 entries.
    for (int i = 0; i < 199; ++i)
        Volume("/dev/other-volume" + std::to_string(100 + i), win::kFileDeviceDisk, 9, 1);
    Volume("/dev/the-disks-own-1", win::kFileDeviceDisk, 3, 1);
    ASSERT_GT(os.logicalDrives.size(), 4000u);
    EXPECT_TRUE(LockDiskVolumes(ctx, 3));
    EXPECT_EQ(Locked(), std::vector<std::string>{"/dev/the-disks-own-1"});
}

// --- the format routine -------------------------------------------------------

struct RoutineFixture : LockFixture {
    void SetUp() override {
        Drive(2048);
        Volume("/dev/fake3p1", win::kFileDeviceDisk, 3, 1);
        ui.confirmResult = 6;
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

}  // namespace
}  // namespace ox
