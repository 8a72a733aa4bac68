#include "report/smart_report.h"

#include <gtest/gtest.h>

#include "app/reports.h"
#include "ata_blocks.h"
#include "drive_fixture.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"
#include "golden.h"
#include "platform/winio.h"
#include "text/text.h"

namespace ox {
namespace {

using namespace testing_blocks;
using fake::Reply;

TEST(SmartAttributeName, TableAndUnknownIds) {
    int filled = 0;
    for (int id = 1; id <= 255; ++id) {
        const std::string name = SmartAttributeName(id);
        EXPECT_EQ(Utf8Length(name), 26u) << id;
        if (SmartAttributeNames[static_cast<std::size_t>(id)]) ++filled;
    }
    EXPECT_EQ(filled, 54);
    EXPECT_EQ(SmartAttributeName(5), "Reallocated sectors count ");
    EXPECT_EQ(SmartAttributeName(200), "Write error rate at preamp");
    EXPECT_EQ(SmartAttributeName(192), SmartAttributeName(228));
    EXPECT_EQ(SmartAttributeName(231), "Неизвестный               ");
    EXPECT_EQ(SmartAttributeName(255), "Неизвестный               ");
    EXPECT_THROW(SmartAttributeName(0), std::out_of_range);
    EXPECT_THROW(SmartAttributeName(256), std::out_of_range);
}

std::vector<std::string> Table(const SmartBlock& b) {
    std::vector<std::string> lines;
    WriteSmartTable(b, [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

TEST(SmartTable, ColumnsLineUpUnderTheHeader) {
    const auto lines =
        Table(SmartData({{5, 100, 100, 0}, {231, 99, 98, 10000}, {194, 64, 40, 0x002D00140024}}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Utf8Length(lines[0]), 85u);
    EXPECT_EQ(lines[1], std::string(88, '-'));
    EXPECT_EQ(lines[2],
              " 5    05  Reallocated sectors count        100      100                 0");
    // Every row is 73 characters up to the raw value, named or not.
    EXPECT_EQ(Utf8Length(lines[3]), 73u);
    const std::string note = "  (36 градусов) ";
    EXPECT_EQ(Utf8Length(lines[4]), 73u + Utf8Length(note));
    // Raw value 10000 is not grouped; it ends in column 73 under "Данные".
    EXPECT_TRUE(lines[3].ends_with("     99       98             10000")) << lines[3];
    EXPECT_TRUE(lines[4].ends_with("    193274839076" + note)) << lines[4];
    EXPECT_EQ(lines[5], " ");
}

TEST(SmartTable, StopsAtTheFirstEmptyEntryAndAfterThirty) {
    std::vector<Attribute> attrs;
    for (int i = 0; i < 30; ++i) attrs.push_back({static_cast<std::uint8_t>(i + 1), 100, 100, 1});
    SmartBlock b = SmartData(attrs);
    b[2 + 12 * 30] = 7;  // a 31st entry beyond the table is never read
    EXPECT_EQ(Table(b).size(), 2u + 30u + 1u);

    SmartBlock gap = SmartData({{1, 1, 1, 1}, {0, 0, 0, 0}, {9, 9, 9, 9}});
    EXPECT_EQ(Table(gap).size(), 4u);
    EXPECT_EQ(Table(SmartData({})).size(), 3u);
}

struct SmartReportFixture : ChosenDriveFixture {
    void Drive(std::int64_t busType, std::uint8_t slave = 0) {
        ChosenDriveFixture::Drive(busType, slave, "EXAMPLE DISK");
    }
    // Features of the SMART commands sent, in order ("EC" for an IDENTIFY).
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (const auto& r : os.requests) {
            if (r.code != ioctl::kSmartSendDriveCommand && r.code != ioctl::kSmartRcvDriveData)
                continue;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02X", r.input[10] == 0xEC ? 0xEC : r.input[4]);
            out.push_back(buf);
        }
        return out;
    }
};

std::vector<Attribute> ThirtyAttributes() {
    const std::uint8_t ids[] = {1,   3,   4,   5,   7,   9,   10,  12,  184, 187,
                                188, 189, 190, 192, 193, 194, 195, 196, 197, 198,
                                199, 200, 223, 225, 231, 232, 233, 240, 241, 242};
    std::vector<Attribute> attrs;
    std::uint64_t raw = 1;
    for (std::uint8_t id : ids) {
        attrs.push_back({id, static_cast<std::uint8_t>(200 - id % 100),
                         static_cast<std::uint8_t>(id % 7 * 30), raw});
        raw = raw * 37 + id;
    }
    attrs[15].raw = 0x002D00140024;  // id 194
    attrs.back().raw = 0xFFFFFFFFFFFF;
    return attrs;
}

TEST_F(SmartReportFixture, ThirtyAttributesOnSata) {
    Drive(bus::kSata);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> thresholds;
    for (const Attribute& a : ThirtyAttributes()) thresholds.emplace_back(a.id, 25);
    thresholds[3].second = 140;   // id 5: current 195, worst 150: never
    thresholds[15].second = 0;    // id 194: threshold 0 never fails
    thresholds[24].second = 170;  // id 231: current 169: now; RETURN STATUS still rules
    dev->replies[ioctl::kSmartRcvDriveData] = {
        Reply{true, 0, OutParams(SmartData(ThirtyAttributes()))},
        Reply{true, 0, OutParams(Thresholds(thresholds))}};
    dev->replies[ioctl::kSmartSendDriveCommand] = {Reply{true, 0, ReturnStatusReply(0x4F, 0xC2)}};
    GetSmartClick(ctx);
    EXPECT_TRUE(golden::Matches("smart_thirty", ui.Lines(Pane::Smart)));
    // The three reads, no enable or disable, and the controls off around it.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"D0", "D1", "DA"}));
    EXPECT_EQ(ui.events, (std::vector<std::string>{"work-off", "work-on"}));
}

TEST_F(SmartReportFixture, EarlyEmptyEntry) {
    Drive(bus::kSata);
    // Neither thresholds nor RETURN STATUS come back: the verdict is unknown.
    dev->replies[ioctl::kSmartRcvDriveData] = {
        Reply{true, 0,
              OutParams(SmartData(
                  {{5, 100, 100, 0x2A}, {231, 99, 1, 10000}, {0, 9, 9, 9}, {9, 1, 1, 1}}))},
        Reply{false, err::kIoDevice, {}}};
    ShowSmartReport(ctx);
    EXPECT_TRUE(golden::Matches("smart_early_end", ui.Lines(Pane::Smart)));
}

TEST_F(SmartReportFixture, NotSupportedOnUsbSendsNeitherEnableNorDisable) {
    Drive(bus::kUsb);
    dev->replies[ioctl::kSmartRcvDriveData] = {Reply{false, err::kInvalidFunction, {}}};
    dev->replies[ioctl::kSmartSendDriveCommand] = {Reply{false, err::kInvalidFunction, {}}};
    ShowSmartReport(ctx);
    EXPECT_TRUE(golden::Matches("smart_not_supported", ui.Lines(Pane::Smart)));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"D0", "D0"}));
}

TEST_F(SmartReportFixture, TwoPressesAppendTwoReports) {
    Drive(bus::kSata);
    dev->replies[ioctl::kSmartRcvDriveData] = {
        Reply{true, 0, OutParams(SmartData({{9, 100, 100, 1234}}))}};
    GetSmartClick(ctx);
    const std::size_t first = ui.Lines(Pane::Smart).size();
    os.now.second = 9;
    GetSmartClick(ctx);
    const auto& lines = ui.Lines(Pane::Smart);
    ASSERT_EQ(lines.size(), 2 * first);
    EXPECT_EQ(lines[0], " ");
    EXPECT_EQ(lines[1], "Текущая дата и время: 14.12.2026 9:05:07");
    EXPECT_EQ(lines[first], " ");
    EXPECT_EQ(lines[first + 1], "Текущая дата и время: 14.12.2026 9:05:09");
    EXPECT_EQ(ui.events, (std::vector<std::string>{"work-off", "work-on", "work-off", "work-on"}));
}

TEST_F(SmartReportFixture, AtaBusLeavesSmartAsItWasFound) {
    struct {
        const char* name;
        std::optional<bool> enabledBefore;  // empty: IDENTIFY unreadable
        bool enableOk;
        std::vector<std::string> commands;
        bool haveTable;
    } cases[] = {
        {"enabled before: no disable", true, true, {"EC", "D8", "D0", "D1", "DA"}, true},
        {"off before: disabled again", false, true, {"EC", "D8", "D0", "D1", "DA", "D9"}, true},
        {"state unknown: no disable", std::nullopt, true, {"D8", "D0", "D1", "DA"}, true},
        {"enable refused, off before", false, false, {"EC", "D8", "D9"}, false},
        {"enable refused, enabled before", true, false, {"EC", "D8"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os = fake::FakePlatform{};
        ui = fake::FakeUi{};
        Drive(bus::kAta, 1);
        std::vector<Reply> rcv;
        if (c.enabledBefore) {
            IdentifyBlock id = TypicalDrive();
            SetWord(id, 85, *c.enabledBefore ? 1 : 0);
            dev->replies[ioctl::kSmartGetVersion] = {Reply{true, 0, fake::SmartVersionReply(2)}};
            rcv.push_back(Reply{true, 0, OutParams(id)});
        } else {
            dev->replies[ioctl::kSmartGetVersion] = {Reply{false, err::kInvalidFunction, {}}};
            dev->replies[ioctl::kScsiMiniport] = {Reply{false, err::kInvalidFunction, {}}};
        }
        rcv.push_back(Reply{true, 0, OutParams(SmartData({{194, 100, 100, 0x24}}))});
        dev->replies[ioctl::kSmartRcvDriveData] = rcv;
        dev->replies[ioctl::kSmartSendDriveCommand] = {
            Reply{c.enableOk, c.enableOk ? 0u : err::kIoDevice, std::vector<std::uint8_t>(16, 0)},
            Reply{true, 0, std::vector<std::uint8_t>(16, 0)}};
        ShowSmartReport(ctx);
        EXPECT_EQ(Commands(), c.commands);
        const auto& lines = ui.Lines(Pane::Smart);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[5] == "SMART не поддерживается этим устройством.", !c.haveTable);
        // Every SMART command addresses the slave.
        for (const auto& r : os.requests) {
            if (r.code == ioctl::kSmartSendDriveCommand || r.code == ioctl::kSmartRcvDriveData) {
                EXPECT_EQ(r.input[9], 0xB0);
            }
        }
    }
}

TEST(HealthVerdict, ReturnStatusFirstThenThresholds) {
    struct Case {
        const char* what;
        std::optional<bool> returnStatus;
        bool thresholdsRead;
        WhenFailed attribute;
        OverallHealth overall;
        const char* line;
    };
    const Case cases[] = {
        {"status good, attribute failing now", true, true, WhenFailed::Now, OverallHealth::Passed,
         "Общая оценка состояния: ИСПРАВЕН (SMART RETURN STATUS: пороги не превышены)"},
        {"status exceeded", false, true, WhenFailed::Never, OverallHealth::Failed,
         "Общая оценка состояния: НЕИСПРАВЕН (SMART RETURN STATUS: порог превышен)"},
        {"no status, a threshold crossed now", std::nullopt, true, WhenFailed::Now,
         OverallHealth::Failed,
         "Общая оценка состояния: НЕИСПРАВЕН (RETURN STATUS не прочитан; порога достигли "
         "атрибуты 5)"},
        {"no status, crossed only in the past", std::nullopt, true, WhenFailed::Past,
         OverallHealth::Passed,
         "Общая оценка состояния: ИСПРАВЕН (RETURN STATUS не прочитан; ни один атрибут не "
         "достиг порога)"},
        {"neither", std::nullopt, false, WhenFailed::Never, OverallHealth::Unknown,
         "Общая оценка состояния: неизвестно (ни RETURN STATUS, ни пороги атрибутов не "
         "прочитаны)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveHealth d;
        d.supported = true;
        d.ataData = SmartBlock{};
        d.returnStatus = c.returnStatus;
        d.thresholdsRead = c.thresholdsRead;
        AtaAttribute a;
        a.id = 5;
        a.whenFailed = c.attribute;
        d.ataAttributes = {a};
        JudgeHealth(d);
        EXPECT_EQ(d.overall, c.overall);
        EXPECT_EQ(VerdictLine(d), c.line);
    }
}

}  // namespace
}  // namespace ox
