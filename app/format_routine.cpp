#include "app/format_routine.h"

#include "app/drive_method.h"
#include "app/erase_run.h"
#include "app/log_channels.h"
#include "app/run_texts.h"
#include "app/startup.h"
#include "app/volume_texts.h"
#include "wipe/write_loop.h"

namespace ox {

namespace {

constexpr int kResultYes = 6;

bool DriveReady(const AppState& st) {
    return st.DriveChosen && st.SelectedDevice >= 1 && st.SelectedDevice <= st.DeviceCount &&
           st.DeviceHandle != 0 && st.DeviceHandle != kInvalidHandle;
}

// The run's lines and progress, shown on the format tab. A Stop pressed in
// the front (StopRequested) is handed to the run whenever the front has had
// a chance to act: the run works on the front's thread here.
class FormatTabSink : public EraseRunSink {
public:
    explicit FormatTabSink(Context& ctx) : ctx_(ctx) {}
    void Attach(EraseRun* run) { run_ = run; }
    void Line(const std::string& line) override {
        ctx_.ui.AppendLine(Pane::BenchMark, line);
        HandOverStop();
    }
    void Progress(const RunProgress& p) override {
        ctx_.ui.SetProgressPosition(p.bar);
        ctx_.ui.SetFormatLabel(FormatLabel::Percent, p.percentLabel);
        ctx_.ui.SetFormatLabel(FormatLabel::Position, p.positionLabel);
        ctx_.ui.FormatProgress(p.done, p.total);
        HandOverStop();
    }
    void Speed(const std::string& text) override {
        ctx_.ui.SetFormatLabel(FormatLabel::Speed, text);
    }
    void Phase(const std::string& phase, const std::string& timeLeft) override {
        ctx_.ui.SetRunPhase(phase, timeLeft);
    }
    void StopAvailable(bool available) override { ctx_.ui.SetStopEnabled(available); }
    void ProgressBusy(bool busy) override { ctx_.ui.SetProgressBusy(busy); }
    void Paused(bool paused) override { ctx_.ui.SetProgressPaused(paused); }
    void BarPosition(int bar) override { ctx_.ui.SetProgressPosition(bar); }
    void BusyVolumes(const std::vector<std::string>& lines) override {
        ctx_.ui.ShowBusyVolumes(lines);
    }
    void Result(const std::string& text, ResultTone tone) override {
        ctx_.ui.ShowRunResult(text, tone);
    }
    void Pump() override {
        ctx_.ui.ProcessEvents();
        HandOverStop();
    }

private:
    void HandOverStop() {
        if (!run_ || !ctx_.st.StopRequested) return;
        ctx_.st.StopRequested = false;
        run_->RequestStop();
    }

    Context& ctx_;
    EraseRun* run_ = nullptr;
};

// A run begins: controls off; it ends: its record kept for its reports, the
// controls back.
FormatResult RunOnChosenDrive(Context& ctx, const EraseRunOptions& options) {
    AppState& st = ctx.st;
    st.FormatRunning = true;
    st.StopRequested = false;
    ctx.ui.SetWorkControlsEnabled(false);
    ctx.ui.SetReportAvailable(false);
    FormatTabSink sink(ctx);
    RunDrive drive{st.DeviceTable[st.SelectedDevice], st.DiskName, st.DeviceHandle, false};
    EraseRun run(ctx.os, std::move(drive), options, sink, ctx.logFolder);
    sink.Attach(&run);
    const FormatResult result = run.Run();
    sink.Attach(nullptr);
    st.StopRequested = false;
    st.LastReport = run.Report();
    ctx.ui.SetReportAvailable(true);
    ctx.ui.SetWorkControlsEnabled(true);
    st.FormatRunning = false;
    return result;
}

EraseRunOptions OptionsOf(const AppState& st) {
    EraseRunOptions o;
    o.trace = st.DebugMode;
    o.inFlight = st.WritesInFlight;
    return o;
}

}  // namespace

FormatResult LowLevelFormat(Context& ctx) {
    AppState& st = ctx.st;
    Ui& ui = ctx.ui;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;

    EraseRunOptions options = OptionsOf(st);
    options.quick = ui.QuickWipeChecked();
    options.verify = ui.VerifyChecked();
    const TDeviceTable& chosen = st.DeviceTable[st.SelectedDevice];
    const DriveGeometry geometry{chosen.IdentifyData.SectorSize, chosen.IdentifyData.LBA};
    options.method = st.EraseMethodChosen;
    DriveMethodPlan plan;
    if (auto refusal = PlanDriveMethod(ctx, options.method, options.quick, plan)) {
        LogBenchMark(ctx, "Метод стирания не подходит: " + *refusal);
        return FormatResult::Refused;
    }
    if (IsDriveMethod(options.method)) options.plan = plan;
    options.hiddenAreaBytes = HiddenAreaOf(ctx, st.DeviceHandle, st.SelectedDevice);
    std::string scope = IsDriveMethod(options.method)
                            ? DriveMethodConfirmation(st, plan)
                            : EraseScopeText(geometry.Bytes(), options.quick);
    if (options.hiddenAreaBytes && *options.hiddenAreaBytes > 0)
        scope += "\r\n\r\n" + HiddenAreaNotErased(*options.hiddenAreaBytes);
    // What the lock will take away, said before the user answers.
    const std::vector<VolumeMount> mounts = ctx.os.DriveMounts(chosen.DevicePath);
    std::string mounted;
    for (const std::string& line : MountedPartitionLines(mounts)) mounted += "\r\n" + line;
    if (!mounted.empty()) mounted = "\r\n" + mounted;
    const int answer = ui.ConfirmFormat(
        "Предупреждение", "Все данные на выбранном устройстве будут потеряны",
        "Вы абсолютно уверены, что хотите безвозвратно уничтожить все данные на этом "
        "устройстве?\r\n\r\n" +
            st.DiskName + "\r\n" + PathAndSerialLine(chosen) + "\r\n\r\n" + scope + mounted);
    // The window may have been asked to close while the dialog was open.
    if (answer != kResultYes || st.CloseRequested || !DriveReady(st)) return FormatResult::Declined;
    return RunOnChosenDrive(ctx, options);
}

namespace {
// The loop sees a Stop only at its next block: say at once that it is coming.
void AskRunToStop(Context& ctx) {
    ctx.st.StopRequested = true;
    if (!ctx.st.FormatRunning) return;
    ctx.ui.SetStopEnabled(false);
    ctx.ui.SetRunPhase(kPhaseStopping, std::string());
}
}  // namespace

FormatResult VerifyDrive(Context& ctx, bool quick) {
    AppState& st = ctx.st;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;
    EraseRunOptions options = OptionsOf(st);
    options.write = false;
    options.quick = quick;
    return RunOnChosenDrive(ctx, options);
}

void btStopClick(Context& ctx) { AskRunToStop(ctx); }

bool RequestClose(Context& ctx) {
    if (ctx.st.FormatRunning) {
        // Closing would end the only view of how far the run got: ask first.
        if (ctx.st.CloseRequested || !ctx.ui.ConfirmCloseDuringRun()) return false;
        // The run may have ended while the question was open.
        if (!ctx.st.FormatRunning) return RequestClose(ctx);
        ctx.st.CloseRequested = true;
        AskRunToStop(ctx);
        return false;
    }
    FormClose(ctx);
    return true;
}

bool RequestEndOnSignal(Context& ctx) {
    if (!ctx.st.FormatRunning) {
        FormClose(ctx);
        return true;
    }
    ctx.st.CloseRequested = true;
    AskRunToStop(ctx);
    return false;
}

}  // namespace ox
