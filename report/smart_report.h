// The SMART report: the attribute table of the chosen drive as fixed-width
// lines, with the attribute name table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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

// The SMART data block of slot `slot`, read as the report reads it (on the
// ATA bus wrapped in SMART ENABLE and, when SMART was off, DISABLE); false
// when the drive gives none.
bool ReadSmartForReport(Platform& os, Handle h, const TDeviceTable& e, SmartBlock& block);

// The whole report for slot `slot`, read through handle h. On the ATA bus
// the read is wrapped in SMART ENABLE and, when SMART was off before the
// report (per IDENTIFY), a SMART DISABLE.
void WriteSmartReport(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot,
                      const LineSink& out);

// SMART's enabled state before a report, from IDENTIFY word 85 bit 0;
// empty when IDENTIFY cannot be read.
std::optional<bool> SmartEnabledNow(Platform& os, Handle h, std::uint8_t driveNumber);

}  // namespace ox
