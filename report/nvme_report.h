// The NVMe forms of the details and S.M.A.R.T. reports.
#pragma once

#include <optional>
#include <string_view>

#include "device/nvme.h"
#include "report/details_report.h"

namespace ox {

// The details after the head: identification, the namespace's size and LBA
// formats, features and temperature thresholds. Without the namespace's
// Identify its section says so.
void WriteNvmeDetailsBody(const NvmeController& c, const std::optional<NvmeNamespace>& ns,
                          std::string_view decimalSeparator, const LineSink& out);

// The health log after the head, up to the blank line before the verdict.
void WriteNvmeHealthBody(const NvmeHealth& h, std::string_view decimalSeparator,
                         const LineSink& out);

// Data units (512,000 bytes each) in terabytes, or gigabytes under one
// terabyte, cut to two decimals: "1.02 ТБ", "512 ГБ".
std::string DataUnitsSize(Uint128 units, std::string_view decimalSeparator);

// The meaning of critical-warning bit 0..5.
const char* NvmeWarningText(int bit);

}  // namespace ox
