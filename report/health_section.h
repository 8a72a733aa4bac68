// The health part of an erase report: what the S.M.A.R.T. tab can read, as
// JSON. Kept in one place so that a fuller health record can take its place.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "device/records.h"
#include "platform/platform.h"

namespace ox {

// {"supported": true, "attributes": [{"id", "name", "current", "worst",
// "raw"}]} from the drive's SMART data, or {"supported": false}.
nlohmann::json HealthSection(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot);

// One line for the PDF: "S.M.A.R.T.: 12 атрибутов; ..." or not supported.
std::string HealthSummary(const nlohmann::json& health);

}  // namespace ox
