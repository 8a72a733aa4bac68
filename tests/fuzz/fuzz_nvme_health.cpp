// The NVMe health log decoder over any page, its report lines and JSON, and
// the verdict drawn from it.
#include <cstring>
#include <string>

#include "device/health.h"
#include "report/health_json.h"
#include "report/nvme_report.h"
#include "report/smart_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::NvmeHealthBlock page{};
    std::memcpy(page.data(), data, std::min(size, page.size()));
    ox::DriveHealth d;
    d.supported = true;
    d.nvme = ox::DecodeNvmeHealth(page);
    ox::JudgeHealth(d);
    if ((d.overall == ox::OverallHealth::Failed) != (page[0] != 0)) __builtin_trap();
    std::size_t lines = 0;
    ox::WriteNvmeHealthBody(*d.nvme, size > 512 && (data[512] & 1) ? "," : ".",
                            [&](const std::string&) { ++lines; });
    if (lines < 24 || lines > 26) __builtin_trap();
    const std::string verdict = ox::VerdictLine(d);
    if (verdict.rfind("Общая оценка состояния: ", 0) != 0) __builtin_trap();
    // Counters past 64 bits come out as exact digits, never wrapped.
    const nlohmann::json j = ox::HealthJson(d);
    const nlohmann::json& units = j["nvme_health"]["data_units_read"];
    if (units.is_string() && units.get<std::string>() != ox::DecimalText(d.nvme->dataUnitsRead))
        __builtin_trap();
    (void)j.dump();
    return 0;
}
