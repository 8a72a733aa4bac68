// oxwell-cli format: the format routine over one drive named on the command line.
#pragma once

#include <string>

#include "app/context.h"
#include "cli/cli_ui.h"

namespace ox {

// Exit statuses of the format command.
namespace format_exit {
inline constexpr int kCompleted = 0;
inline constexpr int kStartup = 1;  // usage or start-up error, refusal, nothing written
inline constexpr int kLockFailed = 2;
inline constexpr int kCancelled = 3;
inline constexpr int kDeviceLost = 4;
inline constexpr int kWithErrors = 5;
}  // namespace format_exit

// After start-up: chooses the drive, opens it, runs the routine, closes it.
int RunFormatCommand(Context& ctx, CliUi& ui, const std::string& drive, bool quick, bool yes);

}  // namespace ox
