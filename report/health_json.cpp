#include "report/health_json.h"

#include <limits>

#include "report/smart_report.h"
#include "text/text.h"

namespace ox {

nlohmann::json CounterJson(Uint128 value) {
    if (value <= std::numeric_limits<std::uint64_t>::max())
        return static_cast<std::uint64_t>(value);
    return DecimalText(value);
}

namespace {

const char* OverallName(OverallHealth o) {
    switch (o) {
        case OverallHealth::Passed: return "passed";
        case OverallHealth::Failed: return "failed";
        case OverallHealth::Unknown: break;
    }
    return "unknown";
}

const char* BasisName(HealthBasis b) {
    switch (b) {
        case HealthBasis::ReturnStatus: return "return_status";
        case HealthBasis::Thresholds: return "thresholds";
        case HealthBasis::CriticalWarning: return "critical_warning";
        case HealthBasis::None: break;
    }
    return "none";
}

nlohmann::json AtaAttributesJson(const std::vector<AtaAttribute>& attrs) {
    nlohmann::json list = nlohmann::json::array();
    for (const AtaAttribute& a : attrs) {
        const char* name = SmartAttributeNames[a.id];
        list.push_back({
            {"id", a.id},
            {"name", name ? TrimControl(name) : std::string()},
            {"current", a.current},
            {"worst", a.worst},
            {"threshold", a.threshold ? nlohmann::json(*a.threshold) : nlohmann::json(nullptr)},
            {"raw", a.raw},
            {"flags", a.flags},
            {"prefailure", a.prefailure},
            {"when_failed", a.whenFailed == WhenFailed::Now    ? "now"
                            : a.whenFailed == WhenFailed::Past ? "past"
                                                               : ""},
        });
    }
    return list;
}

nlohmann::json NvmeHealthJson(const NvmeHealth& h) {
    return {
        {"critical_warning", h.criticalWarning},
        {"temperature_celsius", KelvinToCelsius(h.temperatureKelvin)},
        {"available_spare", h.availableSpare},
        {"available_spare_threshold", h.availableSpareThreshold},
        {"percentage_used", h.percentageUsed},
        {"data_units_read", CounterJson(h.dataUnitsRead)},
        {"data_units_written", CounterJson(h.dataUnitsWritten)},
        {"host_read_commands", CounterJson(h.hostReadCommands)},
        {"host_write_commands", CounterJson(h.hostWriteCommands)},
        {"controller_busy_minutes", CounterJson(h.controllerBusyMinutes)},
        {"power_cycles", CounterJson(h.powerCycles)},
        {"power_on_hours", CounterJson(h.powerOnHours)},
        {"unsafe_shutdowns", CounterJson(h.unsafeShutdowns)},
        {"media_errors", CounterJson(h.mediaErrors)},
        {"error_log_entries", CounterJson(h.errorLogEntries)},
        {"warning_temperature_minutes", h.warningTempMinutes},
        {"critical_temperature_minutes", h.criticalTempMinutes},
    };
}

}  // namespace

nlohmann::json HealthJson(const DriveHealth& d) {
    nlohmann::json j;
    j["supported"] = d.supported;
    j["overall_health"] = OverallName(d.overall);
    j["overall_health_basis"] = BasisName(d.basis);
    j["smart_return_status"] =
        d.returnStatus ? nlohmann::json(*d.returnStatus ? "passed" : "failed") : nlohmann::json();
    j["ata_attributes"] =
        d.ataData && !d.nvme ? AtaAttributesJson(d.ataAttributes) : nlohmann::json(nullptr);
    j["nvme_health"] = d.nvme ? NvmeHealthJson(*d.nvme) : nlohmann::json(nullptr);
    return j;
}

}  // namespace ox
