// The four log channels. Two put the local date and time before each line;
// the debug channel writes only in debug mode.
#pragma once

#include <functional>
#include <string>

#include "app/context.h"

namespace ox {

// Short date, a blank, long time; the time is left out at exactly midnight.
std::string TimeStamp(Platform& os, const LocalTime& t);

// The format log; during a run each line also goes to the run's log file.
void LogBenchMark(Context& ctx, const std::string& text);
// A line of the format log as it stands, without a time stamp.
void LogBenchMarkPlain(Context& ctx, const std::string& text);
void LogDebug(Context& ctx, const std::string& text);
void LogDetails(Context& ctx, const std::string& text);
void LogSmart(Context& ctx, const std::string& text);

// LogDebug as a callable for the device layer.
std::function<void(const std::string&)> DebugLogger(Context& ctx);

}  // namespace ox
