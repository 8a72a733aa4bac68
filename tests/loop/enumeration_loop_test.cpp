// Enumeration, the chooser's refusal and `oxwell-cli list` over real loop
// devices that the test creates and removes itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/enumeration.h"
#include "app/startup.h"
#include "device/system_text.h"
#include "fakes/fake_ui.h"
#include "loop_support.h"
#include "platform/linux/linux_platform.h"
#include "platform/winio.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

using looptest::RunShell;

using looptest::LoopDisk;

class LoopEnumeration : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = looptest::LoopUnavailable(); !why.empty()) GTEST_SKIP() << why;
        char tmpl[] = "/tmp/oxwell-loop-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        disks_.clear();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    const LoopDisk& Add(const std::string& name, std::uint64_t bytes, unsigned sectorSize = 512) {
        disks_.push_back(std::make_unique<LoopDisk>("/tmp/oxwell-loop-XXXXXX",
                                                    static_cast<std::int64_t>(bytes), sectorSize));
        if (disks_.back()->path().empty())
            ADD_FAILURE() << "losetup failed for " << name << ": " << disks_.back()->error();
        return *disks_.back();
    }
    fs::path dir_;
    std::vector<std::unique_ptr<LoopDisk>> disks_;
};

std::int64_t SlotOf(const AppState& st, const std::string& path) {
    for (std::int64_t s = 1; s <= st.DeviceCount; ++s)
        if (st.DeviceTable[s].DevicePath == path) return s;
    return -1;
}

TEST_F(LoopEnumeration, LoopDrivesAreListedAsFileBackedWithTheirGeometry) {
    const LoopDisk& big = Add("big.img", 64ull << 20);
    const LoopDisk& fourK = Add("4k.img", 64ull << 20, 4096);
    const LoopDisk& small = Add("small.img", 65534ull * 512);
    ASSERT_FALSE(HasFailure());

    std::unique_ptr<Platform> os = MakeLinuxPlatform();
    AppState st;
    fake::FakeUi ui;
    Context ctx{*os, st, ui};
    ASSERT_TRUE(EnumerateDrives(ctx));

    std::int64_t b = SlotOf(st, big.path()), k = SlotOf(st, fourK.path()),
                 s = SlotOf(st, small.path());
    ASSERT_GT(b, 0) << big.path() << " not listed";
    ASSERT_GT(k, 0) << fourK.path() << " not listed";
    ASSERT_GT(s, 0) << small.path() << " not listed";

    const TIdentifyDeviceData& bd = st.DeviceTable[b].IdentifyData;
    EXPECT_EQ(BusTypeToStr(bd.BusType), "FBVIRTUAL");
    EXPECT_EQ(bd.LBA, (64ll << 20) / 512);
    EXPECT_EQ(bd.SectorSize, 512);
    EXPECT_EQ(bd.IsIDESlave, 0);
    EXPECT_EQ(st.DeviceTable[k].IdentifyData.SectorSize, 4096);
    EXPECT_EQ(st.DeviceTable[k].IdentifyData.LBA, (64ll << 20) / 4096);
    EXPECT_EQ(st.DeviceTable[s].IdentifyData.LBA, 65534);

    // The drive number N of the path is what the title shows in brackets.
    EXPECT_EQ(os->PhysicalDrivePath(st.DeviceTable[b].DeviceNumber), big.path());

    // Under 65535 sectors: listed, but refused by the chooser.
    EXPECT_FALSE(ChooserContinue(ctx, static_cast<int>(s - 1)));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].caption, "Нет доступа к этому устройству");
    EXPECT_FALSE(st.DriveChosen);
    EXPECT_TRUE(ChooserContinue(ctx, static_cast<int>(b - 1)));
}

TEST_F(LoopEnumeration, CliListPrintsTheChoosersCells) {
    const LoopDisk& disk = Add("cli.img", 40ull << 20);
    const LoopDisk& fourK = Add("cli4k.img", 40ull << 20, 4096);
    ASSERT_FALSE(HasFailure());
    fs::path data = dir_ / "data";
    fs::create_directories(data);
    int status = -1;
    std::string out = RunShell("LC_ALL=C XDG_DATA_HOME='" + data.string() +
                                   "' " OXWELL_CLI_PATH " --accept-terms list </dev/null",
                               &status);
    EXPECT_EQ(status, 0) << out;
    auto lineOf = [&out](const std::string& path) {
        std::string line;
        for (std::size_t pos = 0, end; pos < out.size(); pos = end + 1) {
            end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string l = out.substr(pos, end - pos);
            if (l.find("\t" + path + "\t") != std::string::npos) line = l;
        }
        return line;
    };
    std::string line = lineOf(disk.path());
    ASSERT_FALSE(line.empty()) << out;
    EXPECT_NE(line.find("\tFBVIRTUAL\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\t81920\t41.94 МБ"), std::string::npos) << line;
    // 4096-byte sectors: a quarter of the sectors, the same true capacity.
    line = lineOf(fourK.path());
    EXPECT_NE(line.find("\t10240\t41.94 МБ"), std::string::npos) << out;
    EXPECT_NE(out.find("Найдено дисков: "), std::string::npos);
    EXPECT_TRUE(fs::exists(data / "varnok.4.25.agreement"));

    // Without acceptance and without a terminal: status 1 and a hint.
    fs::remove(data / "varnok.4.25.agreement");
    RunShell("XDG_DATA_HOME='" + data.string() + "' " OXWELL_CLI_PATH " list </dev/null 2>&1",
             &status);
    EXPECT_EQ(status, 1);
}

TEST_F(LoopEnumeration, AnotherFileAtTheChosenNodeIsNeverOpenedForWriting) {
    const LoopDisk& disk = Add("chosen.img", 40ull << 20);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(disk.IsOurs());
    const std::string path = disk.path();
    std::unique_ptr<Platform> os = MakeLinuxPlatform();
    AppState st;
    fake::FakeUi ui;
    Context ctx{*os, st, ui};
    bool swapped = false;
    ui.onChooser = [&] {
        std::int64_t slot = SlotOf(st, path);
        ASSERT_GT(slot, 0) << path << " not listed";
        ASSERT_TRUE(ChooserContinue(ctx, static_cast<int>(slot - 1)));
        // Between the chooser and the open, another disk comes to the node.
        swapped = disks_.back()->ReattachAnother("other.img");
    };
    EXPECT_FALSE(FormShow(ctx, ""));
    if (!swapped) GTEST_SKIP() << "the node was taken meanwhile";
    ASSERT_TRUE(disk.IsOurs());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Ошибка открытия устройства: " + SystemErrorText(*os, 55));
    EXPECT_EQ(st.DeviceHandle, 0u);
}

}  // namespace
}  // namespace ox
