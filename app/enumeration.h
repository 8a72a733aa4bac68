// Drive enumeration and the chooser's logic.
#pragma once

#include <vector>

#include "app/context.h"
#include "app/ui.h"

namespace ox {

inline constexpr std::int64_t kMinimumSectors = 65535;

// Returns false when a fatal probe failure ended the program.
bool EnumerateDrives(Context& ctx);
std::vector<ChooserRow> ChooserRows(Context& ctx);
// Fills the chooser and shows it modally; returns DriveChosen.
bool ChooseDrive(Context& ctx);
// Continue on list row `row` (from 0): refuses drives under 65535 sectors,
// else records the choice. Returns true when the chooser is to close.
bool ChooserContinue(Context& ctx, int row);

}  // namespace ox
