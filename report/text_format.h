// Number, size and title formatting shared by all output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/records.h"
#include "text/text.h"
#include "text/uint128.h"

namespace ox {

// Decimal text with "," between groups of three, only from five digits on.
std::string GroupThousands(std::int64_t value);
// The same for any unsigned 128-bit value, exactly.
std::string GroupThousands128(Uint128 value);
// Decimal units, cut (not rounded) to two decimals, with the given separator.
std::string SizeToText(std::int64_t bytes, std::string_view decimalSeparator);
// Bytes on the drive: sectors times the sector size (512 when none is known);
// false when the product overflows 64 bits.
bool CapacityBytes(const TIdentifyDeviceData& d, std::int64_t& bytes);
// "[N]  model    firmware    [capacity]" of slot n (1..16).
std::string DriveTitle(const DeviceTableT& table, std::int64_t slot,
                       std::string_view decimalSeparator);
std::string PadRight(std::string text, std::uint16_t width);
std::string PadLeft(std::string text, std::uint16_t width);
std::string ProgramBanner();

}  // namespace ox
