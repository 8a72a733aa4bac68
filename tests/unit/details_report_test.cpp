#include "report/details_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/reports.h"
#include "ata_blocks.h"
#include "drive_fixture.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"
#include "golden.h"
#include "platform/winio.h"

namespace ox {
namespace {

using namespace testing_blocks;
using fake::Reply;

struct DetailsFixture : ChosenDriveFixture {
    void Drive(std::int64_t busType, std::uint8_t slave = 0) {
        TDeviceTable& e = ChosenDriveFixture::Drive(busType, slave, " EXAMPLE DISK  ");
        e.IdentifyData.SN = "SER";
        e.IdentifyData.SectorSize = 512;
    }
    void Identify(const IdentifyBlock& b) {
        dev->replies[ioctl::kSmartGetVersion] = {Reply{true, 0, fake::SmartVersionReply(1)}};
        dev->replies[ioctl::kSmartRcvDriveData] = {Reply{true, 0, OutParams(b)}};
    }
    std::vector<std::string> Report() {
        ShowDeviceDetails(ctx);
        return ui.Lines(Pane::Details);
    }
};

TEST_F(DetailsFixture, FullReport) {
    Drive(bus::kSata);
    Identify(TypicalDrive());
    EXPECT_TRUE(golden::Matches("details_full", Report()));
}

TEST_F(DetailsFixture, CommaSeparatorBufferZeroNoLba48NoQueue) {
    Drive(bus::kAta);
    os.decimalSeparator = ",";
    IdentifyBlock b = TypicalDrive();
    SetWord(b, 21, 0);
    SetWord(b, 83, 0);
    SetWord(b, 75, 0);
    SetWord(b, 82, 0);
    SetWord(b, 84, 1 << 4);
    SetLba28(b, 1000000);
    Identify(b);
    EXPECT_TRUE(golden::Matches("details_minimal", Report()));
}

TEST_F(DetailsFixture, LockedWithAndWithoutMaximumLevel) {
    Drive(bus::kSata);
    IdentifyBlock b = TypicalDrive();
    SetWord(b, 128, 0x0106);
    Identify(b);
    EXPECT_TRUE(golden::Matches("details_locked_max", Report()));

    ui.panes.clear();
    SetWord(b, 128, 0x0006);
    Identify(b);
    const auto lines = Report();
    auto at = std::find(lines.begin(), lines.end(), "Средства защиты поддерживаются");
    ASSERT_NE(at, lines.end()) << golden::Join(lines);
    const std::vector<std::string> high(at + 1, at + 5);
    EXPECT_EQ(high,
              (std::vector<std::string>{
                  "Диск в данное время ЗАБЛОКИРОВАН", "Уровень безопасности: Высокий",
                  "Устройству нужен пароль ПОЛЬЗОВАТЕЛЯ или МАСТЕРА для разблокировки.", " "}));
}

TEST_F(DetailsFixture, NotAtaBusFailsAfterOneAttemptInSixLines) {
    Drive(bus::kUsb);
    dev->replies[ioctl::kSmartGetVersion] = {Reply{false, err::kInvalidFunction, {}}};
    dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kInvalidFunction, {}}};
    EXPECT_TRUE(golden::Matches("details_not_available", Report()));
    EXPECT_EQ(os.RequestsWith(ioctl::kScsiMiniport).size(), 1u);
}

TEST_F(DetailsFixture, SataBusGetsNoSecondAttempt) {
    Drive(bus::kSata);
    dev->replies[ioctl::kSmartGetVersion] = {Reply{false, err::kInvalidFunction, {}}};
    dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kInvalidFunction, {}},
                                          Reply{true, 0, MiniportReply(TypicalDrive())}};
    const auto lines = Report();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "Детали недоступны для этого устройства.");
    EXPECT_EQ(os.RequestsWith(ioctl::kScsiMiniport).size(), 1u);
}

TEST_F(DetailsFixture, AtaBusFailingTwiceInSevenLines) {
    Drive(bus::kAta, 1);
    dev->replies[ioctl::kSmartGetVersion] = {Reply{false, err::kInvalidFunction, {}}};
    dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kIoDevice, {}}};
    EXPECT_TRUE(golden::Matches("details_internal_error", Report()));
    EXPECT_EQ(os.RequestsWith(ioctl::kScsiMiniport).size(), 2u);
}

TEST_F(DetailsFixture, AtaBusSecondAttemptSucceedsWithoutTrace) {
    Drive(bus::kAta);
    dev->replies[ioctl::kSmartGetVersion] = {Reply{false, err::kInvalidFunction, {}}};
    dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kIoDevice, {}},
                                          Reply{true, 0, MiniportReply(TypicalDrive())}};
    auto lines = Report();
    ui.panes.clear();
    Drive(bus::kSata);
    Identify(TypicalDrive());
    auto direct = Report();
    // Same lines but the bus type plays no part in the body.
    EXPECT_EQ(lines, direct);
}

TEST_F(DetailsFixture, CapacityOfAHugeCountIsWrittenExactly) {
    Drive(bus::kSata);
    IdentifyBlock b = TypicalDrive();
    SetLba48(b, 0x7FFFFFFFFFFFFFFFull);
    Identify(b);
    const auto lines = Report();
    // (2^63 - 1) * 512 passes 64 bits.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Полная емкость устройства: 4,722,366,482,869,645,213,184 байт"),
              lines.end());
}

TEST_F(DetailsFixture, CapacityIsSectorsTimesTheLogicalSectorSize) {
    struct Case {
        const char* what;
        std::uint16_t w106, w117, w118;
        const char* capacity;
    };
    // 976773168 sectors of 512 or 4096 bytes.
    const Case cases[] = {
        {"512-byte sectors", 0x4000, 0, 0, "500,107,862,016"},
        {"4096-byte logical sectors", 0x5000, 2048, 0, "4,000,862,896,128"},
        {"word 106 not valid", 0x9000, 2048, 0, "500,107,862,016"},
        {"bit 12 clear", 0x4000, 2048, 0, "500,107,862,016"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.panes.clear();
        Drive(bus::kSata);
        IdentifyBlock b = TypicalDrive();
        SetWord(b, 106, c.w106);
        SetWord(b, 117, c.w117);
        SetWord(b, 118, c.w118);
        Identify(b);
        const auto lines = Report();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("Полная емкость устройства: ") + c.capacity + " байт"),
                  lines.end())
            << golden::Join(lines);
    }
}

TEST_F(DetailsFixture, ControlCharactersFromTheDriveAreBlanked) {
    Drive(bus::kSata);
    IdentifyBlock b = TypicalDrive();
    // A forged model: a line of its own, a terminal escape, C1 controls.
    SetText(b, 27, 20,
            "DISK\nX\x1b]0;owned\x07\x9b"
            "2J\x85X");
    SetText(b, 23, 4, "1\r2\x7f");
    SetText(b, 10, 10, "SN\x1b[31m");
    Identify(b);
    const auto lines = Report();
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << line;
            // U+0080..U+009F are C2 80..C2 9F in UTF-8.
            if (c == 0xC2 && i + 1 < line.size()) {
                const auto next = static_cast<unsigned char>(line[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << line;
            }
        }
    }
    EXPECT_EQ(lines[5], "Модель: DISK X ]0;owned  2J X");
    EXPECT_EQ(lines[6], "Ревизия прошивки: 1 2");
    EXPECT_EQ(lines[7], "Серийный номер: SN [31m");
}

TEST_F(DetailsFixture, RefusalForLackOfRightsIsTraced) {
    st.DebugMode = true;
    Drive(bus::kSata);
    dev->replies[ioctl::kSmartGetVersion] = {Reply{true, 0, fake::SmartVersionReply(1)}};
    dev->replies[ioctl::kSmartRcvDriveData] = {Reply{false, err::kAccessDenied, {}}};
    dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kAccessDenied, {}}};
    const auto lines = Report();
    EXPECT_EQ(lines.back(), "Детали недоступны для этого устройства.");
    const auto& trace = ui.Lines(Pane::Debug);
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& l) {
        return l.ends_with(kPassThroughRefused);
    })) << golden::Join(trace);
}

TEST_F(DetailsFixture, DriveWithoutIdentifyGetsWhatTheSystemKnows) {
    Drive(bus::kFileBackedVirtual);
    DriveFacts f;
    f.path = "/dev/loop7";
    f.byIdNames = {};
    f.logicalSectorSize = 4096;
    f.physicalSectorSize = 4096;
    f.rotational = 0;
    f.removable = 0;
    f.readOnly = 1;
    f.transport = "loop";
    f.backingFile = "/tmp/disk\x1b[2J.img";
    dev->facts = f;
    EXPECT_TRUE(golden::Matches("details_system_facts", Report()));

    ui.panes.clear();
    f = DriveFacts{};
    f.path = "/dev/vda";
    f.byIdNames = {"virtio-VIRTIO-0005", "virtio-VIRTIO-0005-x"};
    f.transport = "virtio";
    dev->facts = f;
    const auto lines = Report();
    ASSERT_EQ(lines.size(), 16u) << golden::Join(lines);
    EXPECT_EQ(lines[9], "Имена в /dev/disk/by-id: virtio-VIRTIO-0005, virtio-VIRTIO-0005-x");
    EXPECT_EQ(lines[10], "Логический сектор: неизвестно");
    EXPECT_EQ(lines[12], "Вращающийся носитель: неизвестно");
}

}  // namespace
}  // namespace ox
