// A drive's health as JSON: the "supported", "overall_health",
// "overall_health_basis", "ata_attributes" and "nvme_health" keys of
// `oxwell-cli smart --json` (docs/json-output.md), for every report that
// carries a drive's health.
#pragma once

#include <nlohmann/json.hpp>

#include "device/health.h"
#include "text/uint128.h"

namespace ox {

nlohmann::json HealthJson(const DriveHealth& health);

// A counter as a JSON number while it fits 64 bits, else its exact decimal
// digits as a string.
nlohmann::json CounterJson(Uint128 value);

}  // namespace ox
