// The health part of an erase report: what the S.M.A.R.T. tab reads, as the
// health keys of `oxwell-cli smart --json`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "device/records.h"
#include "platform/platform.h"

namespace ox {

// {"supported", "overall_health", "overall_health_basis",
// "smart_return_status", "ata_attributes", "nvme_health"}.
nlohmann::json HealthSection(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot);

// One line for the PDF: "S.M.A.R.T.: 12 атрибутов; ..." or not supported.
std::string HealthSummary(const nlohmann::json& health);

}  // namespace ox
