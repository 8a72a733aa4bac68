// Text primitives used by every layer above the platform. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ox {

// Characters (code points) in a UTF-8 text.
std::size_t Utf8Length(std::string_view text);
// Removes leading and trailing characters U+0000..U+0020.
std::string TrimControl(std::string_view text);
// Every character U+0000..U+001F and U+007F replaced by a blank, so that a
// text from a device never breaks a line or a tab-separated column.
std::string BlankControl(std::string_view text);
// Bytes taken as characters U+0000..U+00FF, written as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace ox
