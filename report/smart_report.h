// The SMART report: the attribute table of the chosen drive as fixed-width
// lines, with the attribute name table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/health.h"
#include "device/records.h"
#include "device/smart.h"
#include "platform/platform.h"
#include "report/details_report.h"

namespace ox {

inline constexpr std::size_t kSmartNameWidth = 26;

// Slot per attribute id 0..255; slot 0 and the unnamed ids are null. Every
// name is stored padded to 26 characters.
extern const std::array<const char*, 256> SmartAttributeNames;

// The stored name of id 1..255, or "Неизвестный" padded to 26 characters;
// throws std::out_of_range for any other id.
std::string SmartAttributeName(int id);

// The column header and the separator.
extern const char* const kSmartHeader;
std::string SmartSeparator();

// The table lines of a SMART data block: header, separator, one row per
// entry up to the first id 0 (at most 30), and the closing blank line.
void WriteSmartTable(const SmartBlock& block, const LineSink& out);

// The thresholds, type and "when failed" of each attribute, after the table.
void WriteThresholdSection(const DriveHealth& d, const LineSink& out);

// "Общая оценка состояния: " with ИСПРАВЕН, НЕИСПРАВЕН or неизвестно and,
// in brackets, what the judgement rests on.
std::string VerdictLine(const DriveHealth& d);

// The whole report for slot `slot`, read through handle h (ReadDriveHealth):
// the attribute table with thresholds, or the NVMe health log, then the
// verdict. Gives what was read.
DriveHealth WriteSmartReport(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot,
                             const LineSink& out);

}  // namespace ox
