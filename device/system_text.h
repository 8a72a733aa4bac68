#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ox {

// The system's message for an error code, without trailing blanks, control
// characters and full stops.
std::string SystemErrorText(Platform& os, std::uint32_t code);

}  // namespace ox
