// Taking a drive's volumes away before it is written and giving them back,
// over the fake platform.
#include "wipe/volume_lock.h"

#include <gtest/gtest.h>

#include <functional>

#include "erase_fixture.h"
#include "fakes/fake_erase_sink.h"

namespace ox {
namespace {

struct LockFixture : test::DriveFixture {
    fake::FakeEraseSink sink;
    std::vector<Handle> held;

    bool Lock() { return LockDiskVolumes(os, 3, sink, held); }
};

TEST_F(LockFixture, LocksTheDisksVolumesOnlyAndKeepsThemUntilRelease) {
    Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
    Volume("/dev/b1", win::kFileDeviceDisk, 4, 1);
    // An optical drive may carry the same number: it is not on the disk.
    Volume("/dev/sr3", win::kFileDeviceCdRom, 3, 0);
    Volume("/dev/a2\\", win::kFileDeviceDisk, 3, 2);
    os.AddVolume("/dev/a2") = os.devices["/dev/a2\\"];
    EXPECT_TRUE(Lock());
    EXPECT_EQ(Dismounted(), (std::vector<std::string>{"/dev/a1", "/dev/a2"}));
    ASSERT_EQ(held.size(), 2u);
    for (Handle h : held) EXPECT_TRUE(os.IsOpen(h));
    EXPECT_TRUE(sink.lines.empty());  // the steps go to the trace only
    const auto locked = held;
    ReleaseDiskVolumes(os, held, true);
    EXPECT_TRUE(held.empty());
    for (Handle h : locked) EXPECT_FALSE(os.IsOpen(h));
    EXPECT_TRUE(os.remounted.empty());
}

TEST_F(LockFixture, TracesEveryStep) {
    Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
    EXPECT_TRUE(Lock());
    EXPECT_EQ(sink.trace,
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
        sink = fake::FakeEraseSink{};
        held.clear();
        Volume("/dev/a1", win::kFileDeviceDisk, 3, 1);
        c.breakIt(Volume("/dev/a2", win::kFileDeviceDisk, 3, 2));
        Volume("/dev/a3", win::kFileDeviceDisk, 3, 3);
        EXPECT_FALSE(Lock());
        ASSERT_EQ(held.size(), 1u);  // the first stays locked
        EXPECT_TRUE(os.IsOpen(held[0]));
        EXPECT_EQ(os.RequestsWith(ioctl::kFsctlLockVolume).back().path,
                  std::string(c.name) == "open" ? "/dev/a1" : "/dev/a2");
        if (c.plainLine) {
            EXPECT_EQ(sink.lines, (std::vector<std::string>{"<plain>Неверный дескриптор"}));
        } else {
            EXPECT_TRUE(sink.lines.empty());
            // The failed volume's handle is closed after its mounts were put back.
            ASSERT_EQ(os.remounted.size(), 1u);
            EXPECT_FALSE(os.IsOpen(os.remounted[0]));
        }
        Handle first = held[0];
        os.remounted.clear();
        ReleaseDiskVolumes(os, held, false);  // no run: mounted again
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
    EXPECT_TRUE(Lock());  // nothing found: nothing to lock
}

TEST_F(LockFixture, ALongListIsReadWholeSoNoVolumeOfTheDiskIsMissed) {
    // 200 roots of 20 characters: far past 1024 characters and 128 entries.
    for (int i = 0; i < 199; ++i)
        Volume("/dev/other-volume" + std::to_string(100 + i), win::kFileDeviceDisk, 9, 1);
    Volume("/dev/the-disks-own-1", win::kFileDeviceDisk, 3, 1);
    ASSERT_GT(os.logicalDrives.size(), 4000u);
    EXPECT_TRUE(Lock());
    EXPECT_EQ(Dismounted(), std::vector<std::string>{"/dev/the-disks-own-1"});
}

}  // namespace
}  // namespace ox
