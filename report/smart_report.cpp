#include "report/smart_report.h"

#include <stdexcept>
#include <string_view>

#include "device/identify.h"
#include "report/nvme_report.h"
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

namespace {

std::string WarningBits(std::uint8_t warning) {
    std::string s;
    for (int bit = 0; bit < 8; ++bit) {
        if (!((warning >> bit) & 1)) continue;
        if (!s.empty()) s += "; ";
        s += NvmeWarningText(bit);
    }
    return s;
}

std::string Hex2Of(unsigned v) { return "0x" + Hex2(v); }

}  // namespace

void WriteThresholdSection(const DriveHealth& d, const LineSink& out) {
    if (!d.thresholdsRead) {
        out("Пороги атрибутов не прочитаны.");
        return;
    }
    out("ПОРОГИ АТРИБУТОВ:");
    out(" " + PadRight("ID", 3) + "  " + PadRight("Атрибут", kSmartNameWidth) + "  " +
        PadLeft("Порог", 5) + "  " + PadRight("Тип", 12) + "  Сбой");
    for (const AtaAttribute& a : d.ataAttributes) {
        const char* when = a.whenFailed == WhenFailed::Now    ? "сейчас"
                           : a.whenFailed == WhenFailed::Past ? "в прошлом"
                                                              : "-";
        out(" " + PadRight(std::to_string(a.id), 3) + "  " + SmartAttributeName(a.id) + "  " +
            PadLeft(a.threshold ? std::to_string(*a.threshold) : "-", 5) + "  " +
            PadRight(a.prefailure ? "предотказный" : "возрастной", 12) + "  " + when);
    }
}

std::string VerdictLine(const DriveHealth& d) {
    std::string word = "неизвестно", why;
    if (d.overall == OverallHealth::Passed) word = "ИСПРАВЕН";
    if (d.overall == OverallHealth::Failed) word = "НЕИСПРАВЕН";
    switch (d.basis) {
        case HealthBasis::ReturnStatus:
            why = *d.returnStatus ? "SMART RETURN STATUS: пороги не превышены"
                                  : "SMART RETURN STATUS: порог превышен";
            break;
        case HealthBasis::Thresholds: {
            std::string crossed;
            for (const AtaAttribute& a : d.ataAttributes) {
                if (a.whenFailed != WhenFailed::Now) continue;
                if (!crossed.empty()) crossed += ", ";
                crossed += std::to_string(a.id);
            }
            why = "RETURN STATUS не прочитан; " +
                  (crossed.empty() ? std::string("ни один атрибут не достиг порога")
                                   : "порога достигли атрибуты " + crossed);
            break;
        }
        case HealthBasis::CriticalWarning:
            why = d.nvme->criticalWarning == 0
                      ? std::string("критических предупреждений NVMe нет")
                      : "критическое предупреждение NVMe " + Hex2Of(d.nvme->criticalWarning) +
                            ": " + WarningBits(d.nvme->criticalWarning);
            break;
        case HealthBasis::None:
            why = d.supported ? "ни RETURN STATUS, ни пороги атрибутов не прочитаны"
                              : "данные SMART не прочитаны";
            break;
    }
    return "Общая оценка состояния: " + word + " (" + why + ")";
}

DriveHealth WriteSmartReport(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot,
                             const LineSink& out) {
    const TDeviceTable& e = table[slot];
    const std::string sep = os.DecimalSeparator();
    out(" ");
    out(ReportDateLine(os));
    out(ProgramBanner());
    out("Данные SMART для " + DriveTitle(table, slot, sep));
    out(" ");

    DriveHealth d = ReadDriveHealth(os, h, e);
    if (!d.supported) {
        out("SMART не поддерживается этим устройством.");
        return d;
    }
    if (d.nvme) {
        WriteNvmeHealthBody(*d.nvme, sep, out);
    } else {
        WriteSmartTable(*d.ataData, out);
        WriteThresholdSection(d, out);
        out(" ");
    }
    out(VerdictLine(d));
    return d;
}

}  // namespace ox
