#include "report/smart_report.h"

#include <stdexcept>
#include <string_view>

#include "device/identify.h"
#include "report/text_format.h"

namespace ox {

namespace {

constexpr std::array<const char*, 256> BuildNames() {
    std::array<const char*, 256> n{};
    n[1] = "Read error rate           ";
    n[2] = "Throughput performance    ";
    n[3] = "Spin up time              ";
    n[4] = "Number of spin-up times   ";
    n[5] = "Reallocated sectors count ";
    n[6] = "Read channel margin       ";
    n[7] = "Seek error rate           ";
    n[8] = "Seek performance          ";
    n[9] = "Power-on time             ";
    n[10] = "Spin-up retries           ";
    n[11] = "Calibration retries       ";
    n[12] = "Power Cycles              ";
    n[13] = "Soft read error rate      ";
    n[99] = "Average FHC (all heads)   ";
    n[100] = "Minimum FHC               ";
    n[101] = "Maximum FHC               ";
    n[184] = "End to End Error          ";
    n[187] = "Reported Uncorrectable    ";
    n[188] = "Command Time Out          ";
    n[189] = "High Fly Writes           ";
    n[190] = "Airflow Temperature       ";
    n[192] = "Power-off retract count   ";
    n[193] = "Load/unload cycle count   ";
    n[194] = "HDA Temperature           ";
    n[195] = "Hardware ECC recovered    ";
    n[196] = "Reallocate event count    ";
    n[197] = "Current pending sectors   ";
    n[198] = "Offline scan UNC sectors  ";
    n[199] = "Ultra ATA CRC Error Rate  ";
    n[200] = "Write error rate at preamp";
    n[201] = "Off Track Read Errors     ";
    n[202] = "DAM Read Errors           ";
    n[203] = "ECC Read Errors           ";
    n[204] = "Soft ECC Corrections      ";
    n[205] = "Thermal Aspirates         ";
    n[207] = "High Current Spin-Up      ";
    n[208] = "Spin Buzz                 ";
    n[209] = "Off Line Seek Performance ";
    n[210] = "Vibration during Write    ";
    n[211] = "Vibration during Read     ";
    n[212] = "Shock during Write        ";
    n[220] = "Disk shift                ";
    n[221] = "G-Sensor shock conuter    ";
    n[222] = "Loaded hours              ";
    n[223] = "Load retry count          ";
    n[224] = "Load friction             ";
    n[225] = "Load cycle count          ";
    n[226] = "Load-in time              ";
    n[227] = "Torque amplification      ";
    n[228] = "Power-off retract count   ";
    n[229] = "Fly height measurement    ";
    n[230] = "GMR head amplitude        ";
    n[232] = "Available Reserved Space  ";
    n[233] = "Media Wearout Indicator   ";
    return n;
}

constexpr bool NamesWellFormed(const std::array<const char*, 256>& n) {
    int filled = 0;
    for (const char* name : n) {
        if (!name) continue;
        ++filled;
        if (std::string_view(name).size() != kSmartNameWidth) return false;
    }
    return filled == 54 && n[0] == nullptr;
}

constexpr std::array<const char*, 256> kNames = BuildNames();
static_assert(NamesWellFormed(kNames), "54 names of 26 characters each");

std::string Hex2(unsigned v) {
    const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

}  // namespace

const std::array<const char*, 256> SmartAttributeNames = kNames;

const char* const kSmartHeader =
    "          Атрибут                      Текущее   Худшее            Данные  Примечание";

std::string SmartSeparator() { return std::string(88, '-'); }

std::string SmartAttributeName(int id) {
    if (id < 1 || id > 255) throw std::out_of_range("SMART attribute id out of range");
    const char* name = SmartAttributeNames[static_cast<std::size_t>(id)];
    return name ? std::string(name) : PadRight("Неизвестный", kSmartNameWidth);
}

void WriteSmartTable(const SmartBlock& block, const LineSink& out) {
    out(kSmartHeader);
    out(SmartSeparator());
    for (std::size_t i = 0; i < kSmartAttributeCount; ++i) {
        const std::uint8_t* e = block.data() + kSmartFirstAttribute + i * kSmartAttributeSize;
        const unsigned id = e[0];
        if (id == 0) break;
        std::uint64_t raw = 0;
        for (int b = 5; b >= 0; --b) raw = (raw << 8) | e[5 + b];
        std::string row =
            " " + PadRight(std::to_string(id), 3) + "  " + Hex2(id) + "  " +
            SmartAttributeName(static_cast<int>(id)) + "     " + PadLeft(std::to_string(e[3]), 5) +
            "  " + PadLeft(std::to_string(e[4]), 7) + "  " + PadLeft(std::to_string(raw), 16);
        // The temperature in degrees is the lowest raw byte.
        if (id == 194) row += "  (" + std::to_string(e[5]) + " градусов) ";
        out(row);
    }
    out(" ");
}

std::optional<bool> SmartEnabledNow(Platform& os, Handle h, std::uint8_t driveNumber) {
    IdentifyBlock block{};
    if (!ReadIdentifyBlock(os, h, driveNumber, block)) return std::nullopt;
    return (IdentifyWord(block, 85) & 1u) != 0;
}

bool ReadSmartForReport(Platform& os, Handle h, const TDeviceTable& e, SmartBlock& block) {
    const std::uint8_t drive = e.IdentifyData.IsIDESlave;
    if (e.IdentifyData.BusType != bus::kAta) return SmartReadData(os, h, drive, block);
    // A report leaves the drive's settings as it found them: the disable
    // follows only when SMART was known to be off before the enable.
    const std::optional<bool> wasEnabled = SmartEnabledNow(os, h, drive);
    bool haveData = false;
    if (SmartEnable(os, h, drive)) haveData = SmartReadData(os, h, drive, block);
    if (wasEnabled.has_value() && !*wasEnabled) (void)SmartDisable(os, h, drive);
    return haveData;
}

void WriteSmartReport(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot,
                      const LineSink& out) {
    const TDeviceTable& e = table[slot];
    out(" ");
    out(ReportDateLine(os));
    out(ProgramBanner());
    out("Данные SMART для " + DriveTitle(table, slot, os.DecimalSeparator()));
    out(" ");

    SmartBlock block{};
    if (!ReadSmartForReport(os, h, e, block)) {
        out("SMART не поддерживается этим устройством.");
        return;
    }
    WriteSmartTable(block, out);
}

}  // namespace ox
