// Number, size and title formatting shared by all output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/records.h"

namespace ox {

// Decimal text with "," between groups of three, only from five digits on.
std::string GroupThousands(std::int64_t value);
// Decimal units, cut (not rounded) to two decimals, with the given separator.
std::string SizeToText(std::int64_t bytes, std::string_view decimalSeparator);
// "[N]  model    firmware    [capacity]" of slot n (1..16).
std::string DriveTitle(const DeviceTableT& table, std::int64_t slot,
                       std::string_view decimalSeparator);
std::string PadRight(std::string text, std::uint16_t width);
std::string PadLeft(std::string text, std::uint16_t width);
std::string ProgramBanner();

// Characters (code points) in a UTF-8 text.
std::size_t Utf8Length(std::string_view text);
// Removes leading and trailing characters U+0000..U+0020.
std::string TrimControl(std::string_view text);
// Bytes taken as characters U+0000..U+00FF, written as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace ox
