// The command line's JSON output (docs/json-output.md): the drive list, the
// details and the health of one drive.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/health.h"
#include "device/records.h"
#include "platform/platform.h"

namespace ox {

// "number", "path", "bus", "model", "firmware", "serial", "lba",
// "sector_size", "capacity_bytes" of a listed drive.
nlohmann::json DriveJson(const TDeviceTable& e);

struct DetailsJsonResult {
    nlohmann::json json;
    bool accessDenied = false;
};
// {"device", "available", "ata", "nvme"}: the drive's decoded IDENTIFY (ATA,
// read as the details report reads it) or NVMe Identify data.
DetailsJsonResult DetailsJson(Platform& os, Handle h, const TDeviceTable& e);

// {"device", ...HealthJson}.
nlohmann::json SmartJson(const TDeviceTable& e, const DriveHealth& health);

// The text a program prints: indented, invalid UTF-8 replaced, a newline.
std::string JsonText(const nlohmann::json& j);

}  // namespace ox
