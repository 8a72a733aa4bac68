#pragma once

#include <cstdint>
#include <string>

#include "app/state.h"

namespace ox {

// The slot of a drive named by its number N (as DriveTitle shows it in
// brackets) or its device path; -1 when no listed drive matches.
std::int64_t FindDriveSlot(const AppState& st, const std::string& argument);

}  // namespace ox
