#include "device/health.h"

#include <algorithm>

#include "device/identify.h"
#include "platform/winio.h"

namespace ox {

namespace {

// Notes a refusal for lack of rights of the request that just failed.
void NoteFailure(Platform& os, DriveHealth& d) {
    if (os.GetLastError() == err::kAccessDenied) d.accessDenied = true;
}

void ReadAta(Platform& os, Handle h, std::uint8_t drive, DriveHealth& d) {
    SmartBlock data{};
    if (!SmartReadData(os, h, drive, data)) {
        NoteFailure(os, d);
        return;
    }
    d.supported = true;
    d.ataData = data;
    SmartBlock thresholds{};
    d.thresholdsRead = SmartReadThresholds(os, h, drive, thresholds);
    d.ataAttributes = DecodeSmartAttributes(
        data, d.thresholdsRead ? std::optional<SmartBlock>(thresholds) : std::nullopt);
    d.returnStatus = SmartReturnStatus(os, h, drive);
}

}  // namespace

std::optional<bool> SmartEnabledNow(Platform& os, Handle h, std::uint8_t driveNumber) {
    IdentifyBlock block{};
    if (!ReadIdentifyBlock(os, h, driveNumber, block)) return std::nullopt;
    return (IdentifyWord(block, 85) & 1u) != 0;
}

DriveHealth ReadDriveHealth(Platform& os, Handle h, const TDeviceTable& entry) {
    DriveHealth d;
    const std::uint8_t drive = entry.IdentifyData.IsIDESlave;
    if (entry.IdentifyData.BusType == bus::kNvme) {
        NvmeHealthBlock log{};
        if (ReadNvmeHealthLog(os, h, log)) {
            d.supported = true;
            d.nvme = DecodeNvmeHealth(log);
        } else {
            NoteFailure(os, d);
        }
    } else if (entry.IdentifyData.BusType == bus::kAta) {
        // A report leaves the drive's settings as it found them: the disable
        // follows only when SMART was known to be off before the enable.
        const std::optional<bool> wasEnabled = SmartEnabledNow(os, h, drive);
        if (SmartEnable(os, h, drive))
            ReadAta(os, h, drive, d);
        else
            NoteFailure(os, d);
        if (wasEnabled.has_value() && !*wasEnabled) (void)SmartDisable(os, h, drive);
    } else {
        ReadAta(os, h, drive, d);
    }
    JudgeHealth(d);
    return d;
}

void JudgeHealth(DriveHealth& d) {
    d.overall = OverallHealth::Unknown;
    d.basis = HealthBasis::None;
    if (!d.supported) return;
    if (d.nvme) {
        d.basis = HealthBasis::CriticalWarning;
        d.overall = d.nvme->criticalWarning == 0 ? OverallHealth::Passed : OverallHealth::Failed;
        return;
    }
    if (d.returnStatus) {
        d.basis = HealthBasis::ReturnStatus;
        d.overall = *d.returnStatus ? OverallHealth::Passed : OverallHealth::Failed;
        return;
    }
    if (d.thresholdsRead) {
        d.basis = HealthBasis::Thresholds;
        const bool crossed =
            std::any_of(d.ataAttributes.begin(), d.ataAttributes.end(),
                        [](const AtaAttribute& a) { return a.whenFailed == WhenFailed::Now; });
        d.overall = crossed ? OverallHealth::Failed : OverallHealth::Passed;
    }
}

}  // namespace ox
