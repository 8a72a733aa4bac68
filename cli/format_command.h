// oxwell-cli format and verify: the format routine (or the verification pass
// alone) over one drive named on the command line, with its report files.
#pragma once

#include <string>
#include <vector>

#include "app/context.h"
#include "cli/cli_ui.h"

namespace ox {

// Exit statuses of the format and verify commands.
namespace format_exit {
inline constexpr int kCompleted = 0;
inline constexpr int kStartup = 1;  // usage or start-up error, refusal, nothing written
inline constexpr int kLockFailed = 2;
inline constexpr int kCancelled = 3;
inline constexpr int kDeviceLost = 4;
inline constexpr int kWithErrors = 5;
inline constexpr int kVerifyFailed = 6;  // the read-back found non-zero or unreadable bytes
}  // namespace format_exit

struct FormatOptions {
    std::string drive;
    bool quick = false;
    bool yes = false;
    bool verify = true;
    std::string method = "zeros";  // the erase method's name
    std::vector<std::string> reports;
};

// After start-up: checks the report files, chooses the drive, opens it, runs
// the routine, writes the reports, closes it.
int RunFormatCommand(Context& ctx, CliUi& ui, const FormatOptions& options);

// The verification pass alone, on the drive opened read-only and shared.
int RunVerifyCommand(Context& ctx, CliUi& ui, const FormatOptions& options);

}  // namespace ox
