// A drive's health as the S.M.A.R.T. tab, the command line and the erase
// report see it: the ATA attributes with thresholds and RETURN STATUS, or
// the NVMe health log, and the overall judgement drawn from them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "device/nvme.h"
#include "device/records.h"
#include "device/smart.h"
#include "platform/platform.h"

namespace ox {

enum class OverallHealth { Passed, Failed, Unknown };
// What the judgement rests on.
enum class HealthBasis { None, ReturnStatus, Thresholds, CriticalWarning };

struct DriveHealth {
    bool supported = false;  // attribute data or a health log was read
    std::optional<SmartBlock> ataData;
    std::vector<AtaAttribute> ataAttributes;
    bool thresholdsRead = false;
    std::optional<bool> returnStatus;  // true: no threshold exceeded
    std::optional<NvmeHealth> nvme;
    OverallHealth overall = OverallHealth::Unknown;
    HealthBasis basis = HealthBasis::None;
    bool accessDenied = false;  // a request was refused for lack of rights (5)
};

// Reads what the drive of `entry` tells through handle h. ATA (bus 3): SMART
// ENABLE, then READ DATA, READ THRESHOLDS and RETURN STATUS, then DISABLE
// only when IDENTIFY said SMART was off before; other buses but NVMe: the
// three reads; NVMe (17): the health log. Only commands that read are sent
// besides that enable and disable.
DriveHealth ReadDriveHealth(Platform& os, Handle h, const TDeviceTable& entry);

// RETURN STATUS when the drive gave it; else the thresholds, when read; for
// NVMe the critical warning.
void JudgeHealth(DriveHealth& d);

// SMART's enabled state before a report, from IDENTIFY word 85 bit 0;
// empty when IDENTIFY cannot be read.
std::optional<bool> SmartEnabledNow(Platform& os, Handle h, std::uint8_t driveNumber);

}  // namespace ox
