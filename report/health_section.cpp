#include "report/health_section.h"

#include "device/health.h"
#include "report/health_json.h"

namespace ox {

nlohmann::json HealthSection(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot) {
    return HealthJson(ReadDriveHealth(os, h, table[slot]));
}

std::string HealthSummary(const nlohmann::json& health) {
    if (!health.is_object()) return "не читались";
    if (!health.value("supported", false)) return "S.M.A.R.T. не поддерживается";
    const std::string overall = health.value("overall_health", std::string());
    std::string text = overall == "passed"   ? "исправен"
                       : overall == "failed" ? "НЕИСПРАВЕН"
                                             : "оценка неизвестна";
    const auto attrs = health.find("ata_attributes");
    if (attrs != health.end() && attrs->is_array()) {
        text += "; атрибутов S.M.A.R.T.: " + std::to_string(attrs->size());
        for (const auto& a : *attrs) {
            const int id = a.value("id", 0);
            // The ones a buyer of a used disk looks at first.
            if (id == 5 || id == 9 || id == 194 || id == 197 || id == 198)
                text += "; " + a.value("name", std::string()) + " = " +
                        std::to_string(a.value("raw", std::uint64_t{0}));
        }
    }
    const auto nvme = health.find("nvme_health");
    if (nvme != health.end() && nvme->is_object()) {
        text += "; износ " + std::to_string(nvme->value("percentage_used", 0)) + " %";
        text += "; резерв " + std::to_string(nvme->value("available_spare", 0)) + " %";
        const auto& media = (*nvme)["media_errors"];
        text +=
            "; ошибок носителя: " + (media.is_string() ? media.get<std::string>() : media.dump());
    }
    return text;
}

}  // namespace ox
