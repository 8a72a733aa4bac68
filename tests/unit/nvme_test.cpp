/*
 * Runs the NVMe path from raw bytes to report text and JSON. Hand-built 128-bit counters, health
 * logs and Identify blocks go through the decoders, and the results are compared with exact
 * fields, lines and verdicts. The fixture tests at the end put the same kinds of block into
 * scripted device replies, run the reports through the UI context, and then inspect both the panes
 * and the requests that reached the fake device. Expected values sit at the edges of the formats,
 * where truncation, wraparound or a wrong index would show.
 */
#include "device/nvme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/reports.h"
#include "device/health.h"
#include "drive_fixture.h"
#include "golden.h"
#include "nvme_blocks.h"
#include "platform/winio.h"
#include "report/health_json.h"
#include "report/nvme_report.h"
#include "report/smart_report.h"
#include "text/text.h"

namespace ox {
namespace {

using namespace testing_blocks;
using fake::Reply;

constexpr Uint128 kMax128 = ~Uint128{0};

TEST(Uint128Text, ExactDigitsPastSixtyFourBits) {
    const std::pair<Uint128, const char*> cases[] = {
        {0, "0"},
        {18446744073709551615ull, "18446744073709551615"},
        {MakeUint128(1, 0), "18446744073709551616"},
        {kMax128, "340282366920938463463374607431768211455"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(DecimalText(v), text);
    EXPECT_EQ(CounterJson(MakeUint128(0, 42)), nlohmann::json(42u));
    // A count above 64 bits becomes a JSON string, because the library's integers hold at most 64
    // bits. Smaller counts stay numbers.
    EXPECT_EQ(CounterJson(MakeUint128(1, 0)), nlohmann::json("18446744073709551616"));
}

std::vector<std::string> HealthLines(const NvmeHealth& h) {
    std::vector<std::string> lines;
    WriteNvmeHealthBody(h, ".", [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

// Matches a whole line exactly, so a line with extra text before or after does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(NvmeHealthLog, CountersAtTheirMaximaAreReadWholeAndPrintedExactly) {
    NvmeHealthBlock b{};
    // Ten 16-byte counters lie back to back from byte 32, the last starting at 176. The two 32-bit
    // fields follow at 192 and 196.
    for (std::size_t at = 32; at < 192; at += 16) PutCounter(b, at, kMax128);
    PutLe(b, 192, std::uint32_t{0xFFFFFFFF});
    PutLe(b, 196, std::uint32_t{0xFFFFFFFF});
    const NvmeHealth h = DecodeNvmeHealth(b);
    for (Uint128 v : {h.dataUnitsRead, h.dataUnitsWritten, h.hostReadCommands, h.hostWriteCommands,
                      h.controllerBusyMinutes, h.powerCycles, h.powerOnHours, h.unsafeShutdowns,
                      h.mediaErrors, h.errorLogEntries})
        EXPECT_TRUE(v == kMax128);
    const auto lines = HealthLines(h);
    const std::string grouped = "340,282,366,920,938,463,463,374,607,431,768,211,455";
    // Multiplying this count by 512,000 would overflow 128 bits, so the terabyte figure below also
    // proves that the conversion does not wrap.
    EXPECT_TRUE(HasLine(lines, "Часов работы: " + grouped)) << golden::Join(lines);
    // units * 512,000 bytes, in terabytes, exact to the hundredth.
    EXPECT_TRUE(HasLine(lines, "Прочитано единиц данных: " + grouped +
                                   " (174224571863520493293247799005065.32 ТБ)"))
        << golden::Join(lines);
    EXPECT_TRUE(HasLine(lines, "Время выше критического порога: 4,294,967,295 мин"));
    DriveHealth d;
    d.supported = true;
    d.nvme = h;
    JudgeHealth(d);
    const nlohmann::json j = HealthJson(d);
    EXPECT_EQ(j["nvme_health"]["media_errors"], "340282366920938463463374607431768211455");
    // The warning byte is still zero, so the drive passes even with the media error counter at its
    // maximum.
    EXPECT_EQ(j["overall_health"], "passed");
}

TEST(NvmeHealthLog, TemperatureExtremesAndEveryWarningBit) {
    struct Case {
        std::uint16_t kelvin;
        std::uint8_t warning;
        int celsius;
        const char* verdict;
    };
    // Celsius is kelvin minus 273 in whole degrees: 0 gives -273 and 65535 gives 65262. Both
    // extremes keep a good verdict because the warning byte is zero. Any raised bit, including
    // reserved 0x40 and 0x80, makes the verdict a failure.
    const Case cases[] = {
        {0, 0x00, -273, "ИСПРАВЕН"},   {65535, 0x00, 65262, "ИСПРАВЕН"},
        {323, 0x01, 50, "НЕИСПРАВЕН"}, {323, 0x02, 50, "НЕИСПРАВЕН"},
        {323, 0x04, 50, "НЕИСПРАВЕН"}, {323, 0x08, 50, "НЕИСПРАВЕН"},
        {323, 0x10, 50, "НЕИСПРАВЕН"}, {323, 0x20, 50, "НЕИСПРАВЕН"},
        {323, 0x40, 50, "НЕИСПРАВЕН"}, {323, 0x80, 50, "НЕИСПРАВЕН"},
        {323, 0xFF, 50, "НЕИСПРАВЕН"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        NvmeHealthBlock b{};
        b[0] = c.warning;
        PutLe(b, 1, c.kelvin);
        DriveHealth d;
        d.supported = true;
        d.nvme = DecodeNvmeHealth(b);
        JudgeHealth(d);
        const auto lines = HealthLines(*d.nvme);
        EXPECT_TRUE(HasLine(lines, "Температура: " + std::to_string(c.celsius) + " °C"));
        for (int bit = 0; bit < 8; ++bit) {
            const bool set = (c.warning >> bit) & 1;
            // For warning 0x04, bit 2 must print ДА, the other bits below 6 must print нет, and
            // bits 6 and 7 must print no нет line.
            const std::string line = "  бит " + std::to_string(bit) + ", " + NvmeWarningText(bit) +
                                     ": " + (set ? "ДА" : "нет");
            // Reserved bits 6 and 7 show only when set.
            EXPECT_EQ(HasLine(lines, line), set || bit < 6) << line;
        }
        const std::string verdict = VerdictLine(d);
        EXPECT_TRUE(verdict.starts_with(std::string("Общая оценка состояния: ") + c.verdict))
            << verdict;
        // The verdict names exactly the raised bits among the six defined ones. With 0x40 it
        // reports a failure but names none of them.
        for (int bit = 0; bit < 6; ++bit) {
            const bool named = verdict.find(NvmeWarningText(bit)) != std::string::npos;
            EXPECT_EQ(named, ((c.warning >> bit) & 1) != 0) << verdict;
        }
        EXPECT_EQ(HealthJson(d)["nvme_health"]["temperature_celsius"], c.celsius);
    }
}

TEST(NvmeIdentify, ControllerFieldsAndFeatures) {
    NvmeIdentifyBlock b = SampleController();
    const NvmeController c = DecodeNvmeController(b);
    EXPECT_EQ(c.model, "OXWELL NVMe Example");
    EXPECT_EQ(c.serial, "OXNVME0001");
    EXPECT_EQ(c.firmware, "1.0");
    EXPECT_EQ(NvmeVersionText(c.version), "1.4");
    // The major number is the upper 16 bits, then come 8 bits each for minor and tertiary. A zero
    // tertiary part is left out, so 0x00010400 reads 1.4, and a version of zero gives empty text.
    EXPECT_EQ(NvmeVersionText(0x00020001), "2.0.1");
    EXPECT_EQ(NvmeVersionText(0), "");
    EXPECT_EQ(c.namespaces, 256u);
    EXPECT_TRUE(c.formatNvm && c.securitySendReceive && c.writeZeroes && c.deallocate);
    // The sample's 0x5 has bits 0 and 2 set, crypto erase and overwrite, while bit 1, block erase,
    // is clear.
    EXPECT_TRUE(c.sanitizeCrypto && !c.sanitizeBlock && c.sanitizeOverwrite);
    EXPECT_TRUE(c.volatileWriteCache);
    EXPECT_EQ(KelvinToCelsius(c.warningTempKelvin), 70);
    EXPECT_EQ(KelvinToCelsius(c.criticalTempKelvin), 85);
    // A forged model carries no line break nor escape sequence into a report.
    PutText(b, 24, 40, "EVIL\n\x1b[2J\x85MODEL");
    // Line feed, escape and 0x85 each turn into one space, which is why two spaces follow EVIL.
    // The blanks that pad the field to 40 bytes are trimmed.
    EXPECT_EQ(DecodeNvmeController(b).model, "EVIL  [2J MODEL");
}

TEST(NvmeIdentify, NamespaceFormatsAndCapacity) {
    struct Case {
        const char* what;
        std::uint8_t nlbaf, flbas;
        std::uint32_t inUseEntry;
        std::uint64_t sectorSize;
    };
    const Case cases[] = {
        {"4096-byte format in use", 1, 0x01, 12u << 16, 4096},
        {"512-byte format", 0, 0x00, 9u << 16, 512},
        {"invalid LBADS", 0, 0x00, 3u << 16, 0},
        {"upper index bits with more than 16 formats", 19, 0x21, 12u << 16, 4096},
        {"upper index bits ignored with 16 or fewer", 3, 0x20, 9u << 16, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeIdentifyBlock b{};
        // The largest 64-bit sector count makes the capacity product need more than 64 bits.
        PutLe(b, 0, std::uint64_t{0xFFFFFFFFFFFFFFFFull});
        b[25] = c.nlbaf;
        b[26] = c.flbas;
        // The format count is stored less one, hence the inclusive bound. Filling the table with
        // 512-byte entries first means that picking a wrong listed entry in the 4096-byte cases
        // gives a visibly wrong sector size.
        for (unsigned i = 0; i <= c.nlbaf; ++i) PutLe(b, 128 + 4 * i, std::uint32_t{9u << 16});
        // Bits 5 and 6 of flbas extend the index only when there are more than 16 formats. With
        // nlbaf 19, 0x21 gives 1 + 16 = 17; with nlbaf 3, 0x20 gives 0.
        const unsigned index = (c.flbas & 0xF) | (c.nlbaf >= 16 ? ((c.flbas >> 5) & 3) << 4 : 0);
        PutLe(b, 128 + 4 * index, c.inUseEntry);
        const NvmeNamespace ns = DecodeNvmeNamespace(b);
        EXPECT_EQ(ns.formats.size(), c.nlbaf + 1u);
        EXPECT_EQ(ns.formatInUse, index);
        // The sector size is two to the power held in bits 16 to 23 of the entry, so 12 means
        // 4096. An exponent of 3 is rejected and yields 0 rather than 8, which makes the capacity
        // 0 too.
        EXPECT_EQ(ns.logicalSectorSize, c.sectorSize);
        EXPECT_TRUE(ns.capacityBytes == Uint128{0xFFFFFFFFFFFFFFFFull} * c.sectorSize);
    }
}

TEST(NvmeQuery, DataIsTakenOnlyFromInsideTheReply) {
    NvmeHealthBlock data{};
    data[0] = 0x5A;
    const std::vector<std::uint8_t> good = ProtocolReply(data);
    struct Case {
        const char* what;
        std::uint32_t offset, length, returned;
        bool ok;
    };
    // The offset counts from the protocol-specific structure, which starts 8 bytes into the reply,
    // so a whole reply needs 8 + 40 + 512 = 560 bytes. Offset 0xFFFFFFF0 would wrap in 32-bit
    // arithmetic to an end of 504 and look as if it fitted.
    const Case cases[] = {
        {"whole", 40, 512, 560, true},
        {"returned short", 40, 512, 559, false},
        {"length short", 40, 511, 560, false},
        {"offset inside the header", 8, 512, 560, false},
        {"offset past the end", 0xFFFFFFF0u, 512, 560, false},
        {"header only", 40, 512, 48, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> reply = good;
        // Offset and length sit at bytes 16 and 20 of that structure. Overwriting them in a copy
        // keeps the good reply intact for the next case.
        std::memcpy(reply.data() + 8 + 16, &c.offset, 4);
        std::memcpy(reply.data() + 8 + 20, &c.length, 4);
        NvmeHealthBlock got{};
        EXPECT_EQ(TakeProtocolData(reply.data(), c.returned, got.data(), got.size()), c.ok);
        if (c.ok) {
            EXPECT_EQ(got, data);
        }
    }
}

struct NvmeReportFixture : ChosenDriveFixture {
    void SetUp() override {
        TDeviceTable& e = Drive(bus::kNvme, 0, "OXWELL NVMe Example");
        // 262144 sectors of 4096 bytes make 1 GiB, the same size that SampleNamespace(262144)
        // describes.
        e.IdentifyData.LBA = 262144;
        e.IdentifyData.SectorSize = 4096;
    }
    // Property id and data type of each protocol-specific query sent.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Queries() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& r : os.RequestsWith(ioctl::kStorageQueryProperty)) {
            std::uint32_t id = 0, type = 0, value = 0;
            std::memcpy(&id, r.input.data(), 4);
            std::memcpy(&type, r.input.data() + 12, 4);
            std::memcpy(&value, r.input.data() + 16, 4);
            // Packs two numbers into one for short expectations: data type 2 with request value 2
            // becomes 202.
            out.emplace_back(id, type * 100 + value);
        }
        return out;
    }
};

TEST_F(NvmeReportFixture, DetailsReport) {
    // The replies follow the order of the queries, controller first and namespace second; swapped,
    // each decoder would get the other's block.
    dev->replies[ioctl::kStorageQueryProperty] = {
        Reply{true, 0, ProtocolReply(SampleController())},
        Reply{true, 0, ProtocolReply(SampleNamespace(262144))}};
    ShowDeviceDetails(ctx);
    EXPECT_TRUE(golden::Matches("nvme_details", ui.Lines(Pane::Details)));
    // Identify Controller by the adapter, Identify Namespace by the device.
    EXPECT_EQ(Queries(),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{49, 101}, {50, 100}}));
    EXPECT_TRUE(os.RequestsWith(ioctl::kSmartRcvDriveData).empty());
}

TEST_F(NvmeReportFixture, HealthReportWithAWarningRaised) {
    NvmeHealthBlock log{};
    log[0] = 0x04;
    PutLe(log, 1, std::uint16_t{323});
    log[3] = 100;
    log[4] = 10;
    log[5] = 3;
    PutCounter(log, 32, 2048000);  // 1.04 ТБ
    PutCounter(log, 48, 1953);
    PutCounter(log, 64, 123456789);
    PutCounter(log, 80, 98765);
    PutCounter(log, 96, 17);
    PutCounter(log, 112, 42);
    // This is 2^64 + 5, so power-on hours cut to 64 bits would show as 5.
    PutCounter(log, 128, MakeUint128(1, 5));
    PutCounter(log, 144, 3);
    PutCounter(log, 160, 1);
    PutCounter(log, 176, 12);
    PutLe(log, 192, std::uint32_t{60});
    PutLe(log, 196, std::uint32_t{2});
    dev->replies[ioctl::kStorageQueryProperty] = {Reply{true, 0, ProtocolReply(log)}};
    GetSmartClick(ctx);
    EXPECT_TRUE(golden::Matches("nvme_health", ui.Lines(Pane::Smart)));
    // One query is enough for the health report: property 50, data type 2 (log page), page 2.
    EXPECT_EQ(Queries(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{50, 202}}));
    // No ATA command reaches an NVMe drive.
    EXPECT_TRUE(os.RequestsWith(ioctl::kSmartSendDriveCommand).empty());
    EXPECT_TRUE(os.RequestsWith(ioctl::kSmartRcvDriveData).empty());
}

TEST_F(NvmeReportFixture, RefusalForLackOfRightsIsTraced) {
    // The debug channel drops its text unless this is set, so the trace checked below would stay
    // empty.
    st.DebugMode = true;
    dev->replies[ioctl::kStorageQueryProperty] = {Reply{false, err::kAccessDenied, {}}};
    ShowDeviceDetails(ctx);
    ShowSmartReport(ctx);
    EXPECT_EQ(ui.Lines(Pane::Details).back(), "Детали недоступны для этого устройства.");
    EXPECT_EQ(ui.Lines(Pane::Smart).back(), "SMART не поддерживается этим устройством.");
    const auto& trace = ui.Lines(Pane::Debug);
    // Each of the two reports must leave one refusal line in the trace.
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) {
                                return l.find(kPassThroughRefused) != std::string::npos;
                            }),
              2);
}

}  // namespace
}  // namespace ox
