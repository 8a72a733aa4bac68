#include "report/health_section.h"

#include "device/smart.h"
#include "report/smart_report.h"
#include "report/text_format.h"
#include "text/text.h"

namespace ox {

nlohmann::json HealthSection(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot) {
    SmartBlock block{};
    if (!ReadSmartForReport(os, h, table[slot], block)) return {{"supported", false}};
    nlohmann::json attributes = nlohmann::json::array();
    for (std::size_t i = 0; i < kSmartAttributeCount; ++i) {
        const std::uint8_t* a = block.data() + kSmartFirstAttribute + i * kSmartAttributeSize;
        const unsigned id = a[0];
        if (id == 0) break;
        std::uint64_t raw = 0;
        for (int b = 5; b >= 0; --b) raw = (raw << 8) | a[5 + b];
        attributes.push_back({{"id", id},
                              {"name", TrimControl(SmartAttributeName(static_cast<int>(id)))},
                              {"current", a[3]},
                              {"worst", a[4]},
                              {"raw", raw}});
    }
    return {{"supported", true}, {"attributes", attributes}};
}

std::string HealthSummary(const nlohmann::json& health) {
    if (!health.is_object()) return "не читались";
    if (!health.value("supported", false)) return "S.M.A.R.T. не поддерживается";
    const auto& attrs = health["attributes"];
    std::string text = "атрибутов S.M.A.R.T.: " + std::to_string(attrs.size());
    for (const auto& a : attrs) {
        const int id = a.value("id", 0);
        // The ones a buyer of a used disk looks at first.
        if (id == 5 || id == 9 || id == 194 || id == 197 || id == 198)
            text += "; " + a.value("name", std::string()) + " = " +
                    std::to_string(a.value("raw", std::uint64_t{0}));
    }
    return text;
}

}  // namespace ox
