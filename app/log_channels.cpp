#include "app/log_channels.h"

namespace ox {

std::string TimeStamp(Platform& os, const LocalTime& t) {
    std::string s = os.FormatShortDate(t);
    if (t.hour == 0 && t.minute == 0 && t.second == 0 && t.millisecond == 0) return s;
    return s + " " + os.FormatLongTime(t);
}

namespace {
std::string Stamped(Context& ctx, Pane pane, const std::string& text) {
    std::string line = TimeStamp(ctx.os, ctx.os.Now()) + "   " + text;
    ctx.ui.AppendLine(pane, line);
    return line;
}
}  // namespace

void LogBenchMark(Context& ctx, const std::string& text) {
    const std::string line = TimeStamp(ctx.os, ctx.os.Now()) + "   " + text;
    if (ctx.st.FormatLogCopy) ctx.st.FormatLogCopy->push_back(line);
    ctx.ui.AppendLine(Pane::BenchMark, line);
    if (ctx.runLog) ctx.runLog->Append(line);
}

void LogBenchMarkPlain(Context& ctx, const std::string& text) {
    if (ctx.st.FormatLogCopy) ctx.st.FormatLogCopy->push_back(text);
    ctx.ui.AppendLine(Pane::BenchMark, text);
    if (ctx.runLog) ctx.runLog->Append(text);
}

void LogDebug(Context& ctx, const std::string& text) {
    if (!ctx.st.DebugMode) return;  // not even the clock is read
    Stamped(ctx, Pane::Debug, text);
}

void LogDetails(Context& ctx, const std::string& text) { ctx.ui.AppendLine(Pane::Details, text); }
void LogSmart(Context& ctx, const std::string& text) { ctx.ui.AppendLine(Pane::Smart, text); }

std::function<void(const std::string&)> DebugLogger(Context& ctx) {
    return [&ctx](const std::string& text) { LogDebug(ctx, text); };
}

}  // namespace ox
