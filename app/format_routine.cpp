#include "app/format_routine.h"

#include <memory>

#include "app/log_channels.h"
#include "app/run_texts.h"
#include "app/startup.h"
#include "app/time_left.h"
#include "platform/winio.h"
#include "report/text_format.h"
#include "wipe/volume_lock.h"
#include "wipe/write_loop.h"

namespace ox {

namespace {

constexpr int kResultYes = 6;

bool DriveReady(const AppState& st) {
    return st.DriveChosen && st.SelectedDevice >= 1 && st.SelectedDevice <= st.DeviceCount &&
           st.DeviceHandle != 0 && st.DeviceHandle != kInvalidHandle;
}

FormatResult FromEnding(FormatEnding e) {
    switch (e) {
        case FormatEnding::Completed: return FormatResult::Completed;
        case FormatEnding::CompletedWithErrors: return FormatResult::CompletedWithErrors;
        case FormatEnding::Cancelled: return FormatResult::Cancelled;
        case FormatEnding::DeviceLost: return FormatResult::DeviceLost;
        case FormatEnding::NotRun: break;
    }
    return FormatResult::NotRun;
}

// The erase engine's lines and progress, shown on the format tab.
class FormatTabSink : public EraseSink {
public:
    explicit FormatTabSink(Context& ctx) : ctx_(ctx) {}
    void Log(const std::string& text) override { LogBenchMark(ctx_, text); }
    void LogPlain(const std::string& text) override { LogBenchMarkPlain(ctx_, text); }
    void Trace(const std::string& text) override {
        if (ctx_.st.DebugMode) LogBenchMark(ctx_, text);
    }
    void Progress(const EraseProgress& p) override {
        ctx_.ui.SetProgressPosition(p.bar);
        ctx_.ui.SetFormatLabel(FormatLabel::Percent, p.percentLabel);
        ctx_.ui.SetFormatLabel(FormatLabel::Position, p.positionLabel);
        ctx_.ui.FormatProgress(p.done, p.total);
        const std::int64_t now = ClockMilliseconds(ctx_.os.Now());
        if (p.done == 0) timeLeft_.Start(now);
        // After a Stop the phase stays "stopping" until the run has ended.
        if (ctx_.st.StopRequested) return;
        const auto left = timeLeft_.Update(p.done, p.total, now);
        ctx_.ui.SetRunPhase(kPhaseWriting, left ? DurationText(*left) : std::string());
    }
    void Speed(const std::string& text) override {
        ctx_.ui.SetFormatLabel(FormatLabel::Speed, text);
    }
    std::string ShownSpeed() override { return ctx_.ui.FormatLabelText(FormatLabel::Speed); }
    void ReachedEnd() override { ctx_.ui.SetProgressPosition(100); }
    void Flushing() override {
        // The flush cannot be cut short: Stop would promise what it cannot do.
        ctx_.ui.SetStopEnabled(false);
        if (!ctx_.st.StopRequested) ctx_.ui.SetRunPhase(kPhaseFlushing, std::string());
        LogBenchMark(ctx_, "Сброс данных на устройство... ");
        ctx_.ui.ProcessEvents();
    }
    void Pump() override { ctx_.ui.ProcessEvents(); }

private:
    Context& ctx_;
    TimeLeft timeLeft_;
};

// The run's log file for the time of one run.
class RunLogScope {
public:
    explicit RunLogScope(Context& ctx) : ctx_(ctx) {
        if (!ctx.logFolder) return;
        const TDeviceTable& slot = ctx.st.DeviceTable[ctx.st.SelectedDevice];
        name_ = RunLogFileName(slot.DevicePath, ctx.os.Now());
        file_ = ctx.logFolder->OpenForAppend(name_, reason_);
        ctx.runLog = file_.get();
    }
    ~RunLogScope() { ctx_.runLog = nullptr; }
    RunLogScope(const RunLogScope&) = delete;
    RunLogScope& operator=(const RunLogScope&) = delete;

    // The header's line on where the log is kept, or why it is not.
    std::string Line() const {
        if (!ctx_.logFolder) return {};
        if (file_) return "Журнал сохраняется в файл " + ctx_.logFolder->Path() + "/" + name_;
        return "Журнал не удалось сохранить в файл: " + reason_;
    }

private:
    Context& ctx_;
    std::string name_, reason_;
    std::unique_ptr<LogFile> file_;
};

}  // namespace

FormatResult LowLevelFormat(Context& ctx) {
    AppState& st = ctx.st;
    Ui& ui = ctx.ui;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;

    const bool quickWipe = ui.QuickWipeChecked();
    const TDeviceTable& chosen = st.DeviceTable[st.SelectedDevice];
    const DriveGeometry geometry{chosen.IdentifyData.SectorSize, chosen.IdentifyData.LBA};
    const int answer = ui.ConfirmFormat(
        "Предупреждение", "Все данные на выбранном устройстве будут потеряны",
        "Вы абсолютно уверены, что хотите безвозвратно уничтожить все данные на этом "
        "устройстве?\r\n\r\n" +
            st.DiskName + "\r\n" + PathAndSerialLine(chosen) + "\r\n\r\n" +
            EraseScopeText(geometry.Bytes(), quickWipe));
    // The window may have been asked to close while the dialog was open.
    if (answer != kResultYes || st.CloseRequested || !DriveReady(st)) return FormatResult::Declined;

    st.FormatRunning = true;
    ui.SetWorkControlsEnabled(false);
    const TDeviceTable& slot = st.DeviceTable[st.SelectedDevice];
    RunLogScope logFile(ctx);
    LogBenchMark(ctx, " ");
    LogBenchMark(ctx, "=================================================");
    LogBenchMark(ctx, ProgramBanner());
    LogBenchMark(ctx, "Низкоуровневое форматирование: " + TitleWithPath(st));
    LogBenchMark(ctx, "Емкость устройства: " + GroupThousands(slot.IdentifyData.LBA) + " секторов");
    LogBenchMark(ctx, EraseModeLine(geometry.Bytes(), quickWipe));
    if (const std::string where = logFile.Line(); !where.empty()) LogBenchMark(ctx, where);
    LogBenchMark(ctx, "Блокировка устройства... ");

    FormatTabSink sink(ctx);
    FormatResult result = FormatResult::LockFailed;
    bool runTookPlace = false;
    if (!LockDiskVolumes(ctx.os, slot.DeviceNumber, sink, st.LockedVolumeHandles)) {
        LogBenchMark(ctx,
                     "Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых "
                     "файлов на этом устройстве и повторите попытку. ");
    } else {
        ui.SetStopEnabled(true);
        LogBenchMark(ctx, "Форматирование... ");
        ui.SetProgressPaused(false);
        const EraseJob job{ctx.os, st.DeviceHandle, geometry, quickWipe, st.StopRequested, sink};
        result = FromEnding(ZeroFillDrive(job));
        ui.SetProgressPaused(true);
        ui.SetStopEnabled(false);
        ui.SetRunPhase(std::string(), std::string());
        runTookPlace = result != FormatResult::NotRun;
    }

    std::uint32_t returned = 0;
    (void)ctx.os.DeviceIoControl(st.DeviceHandle, ioctl::kDiskUpdateProperties, nullptr, 0, nullptr,
                                 0, &returned);
    ReleaseDiskVolumes(ctx.os, st.LockedVolumeHandles, runTookPlace);
    if (runTookPlace) {
        LogBenchMark(ctx, "");
        LogBenchMark(ctx, "Не забудьте создать новые разделы.");
    }
    ui.SetWorkControlsEnabled(true);
    st.FormatRunning = false;
    return result;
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

}  // namespace ox
