#include "app/format_routine.h"

#include <memory>

#include "app/drive_method.h"
#include "app/erase_record.h"
#include "app/log_channels.h"
#include "app/run_texts.h"
#include "app/startup.h"
#include "app/time_left.h"
#include "device/system_text.h"
#include "platform/winio.h"
#include "report/health_section.h"
#include "report/text_format.h"
#include "wipe/verify_pass.h"
#include "wipe/volume_lock.h"
#include "wipe/write_loop.h"
#include "wipe/write_plan.h"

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

const char* EndingName(FormatEnding e) {
    switch (e) {
        case FormatEnding::Completed: return "completed";
        case FormatEnding::CompletedWithErrors: return "completed_with_errors";
        case FormatEnding::Cancelled: return "cancelled";
        case FormatEnding::DeviceLost: return "device_lost";
        case FormatEnding::NotRun: break;
    }
    return "not_run";
}

// The erase engine's lines and progress, shown on the format tab; during the
// write pass it also gathers the speed and the failed blocks for the report.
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
        if (write_) {
            write_->dealt = p.done;
            write_->inHand = p.done + p.length;
            write_->endOffset = p.offset + p.length;
        }
        if (speed_) speed_->Add(p.offset, p.done, now);
        if (p.done == 0) timeLeft_.Start(now);
        // After a Stop the phase stays "stopping" until the run has ended.
        if (ctx_.st.StopRequested) return;
        const auto left = timeLeft_.Update(p.done, p.total, now);
        ctx_.ui.SetRunPhase(phase_, left ? DurationText(*left) : std::string());
    }
    void Speed(const std::string& text) override {
        ctx_.ui.SetFormatLabel(FormatLabel::Speed, text);
    }
    std::string ShownSpeed() override { return ctx_.ui.FormatLabelText(FormatLabel::Speed); }
    void BlockFailed(std::int64_t offset, std::int64_t length, std::uint32_t code) override {
        if (!write_) return;
        write_->errors.push_back({offset, length, code, SystemErrorText(ctx_.os, code)});
        if (!plan::DeviceGone(code)) write_->skipped += length;
    }
    void ReachedEnd() override { ctx_.ui.SetProgressPosition(100); }
    void Flushing() override {
        // The flush cannot be cut short: Stop would promise what it cannot do.
        ctx_.ui.SetStopEnabled(false);
        if (!ctx_.st.StopRequested) ctx_.ui.SetRunPhase(kPhaseFlushing, std::string());
        LogBenchMark(ctx_, "Сброс данных на устройство... ");
        ctx_.ui.ProcessEvents();
    }
    void Pump() override { ctx_.ui.ProcessEvents(); }

    // The phase the status panel names beside the time left.
    void SetPhase(const char* phase) { phase_ = phase; }
    // Gather the write pass into these (null: stop gathering).
    void Record(WritePassRecord* write, SpeedRecorder* speed) {
        write_ = write;
        speed_ = speed;
    }

private:
    Context& ctx_;
    WritePassRecord* write_ = nullptr;
    SpeedRecorder* speed_ = nullptr;
    const char* phase_ = kPhaseWriting;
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

// Blocks in flight for a pass: the hidden option's count, else the default.
unsigned BlocksInFlight(const AppState& st) {
    return st.WritesInFlight > 0 ? st.WritesInFlight : kWritesInFlight;
}

// The verification pass over the chosen drive, with its report section.
VerifyOutcome RunVerification(Context& ctx, FormatTabSink& sink, bool quick, EraseReport& report) {
    const TDeviceTable& slot = ctx.st.DeviceTable[ctx.st.SelectedDevice];
    LogBenchMark(ctx, "Проверка... ");
    sink.SetPhase(kPhaseVerifying);
    // The flush took Stop away; the read-back can be stopped again.
    if (!ctx.st.StopRequested) ctx.ui.SetStopEnabled(true);
    const ReportTime started = ReportNow(ctx.os);
    const EraseJob job{ctx.os,
                       ctx.st.DeviceHandle,
                       DriveGeometry{slot.IdentifyData.SectorSize, slot.IdentifyData.LBA},
                       quick,
                       ctx.st.StopRequested,
                       sink,
                       nullptr,
                       BlocksInFlight(ctx.st)};
    VerifyOutcome outcome = VerifyZeroes(job);
    report.verification = VerificationOf(outcome, quick, started, ReportNow(ctx.os));
    return outcome;
}

FormatResult WithVerification(FormatResult written, VerifyEnding v) {
    switch (v) {
        case VerifyEnding::Passed:
        case VerifyEnding::NotRun: return written;
        case VerifyEnding::Failed:
            return written == FormatResult::Completed ? FormatResult::VerifyFailed : written;
        case VerifyEnding::Cancelled: return FormatResult::Cancelled;
        case VerifyEnding::DeviceLost: return FormatResult::DeviceLost;
    }
    return written;
}

FormatResult FromDriveEnding(DriveRunEnding e, const EraseReport& report) {
    switch (e) {
        case DriveRunEnding::Completed:
            if (report.verification && report.verification->result == "cancelled")
                return FormatResult::Cancelled;
            if (report.verification && report.verification->result == "device_lost")
                return FormatResult::DeviceLost;
            return report.verification && report.verification->result == "passed"
                       ? FormatResult::Completed
                       : FormatResult::VerifyFailed;
        case DriveRunEnding::Failed: return FormatResult::CompletedWithErrors;
        case DriveRunEnding::Cancelled: return FormatResult::Cancelled;
        case DriveRunEnding::DeviceLost: return FormatResult::DeviceLost;
        case DriveRunEnding::LockFailed: return FormatResult::LockFailed;
        case DriveRunEnding::NotRun: break;
    }
    return FormatResult::NotRun;
}

const char* DriveEndingName(DriveRunEnding e) {
    switch (e) {
        case DriveRunEnding::Completed: return "completed";
        case DriveRunEnding::Failed: return "failed";
        case DriveRunEnding::Cancelled: return "cancelled";
        case DriveRunEnding::DeviceLost: return "device_lost";
        case DriveRunEnding::LockFailed: return "lock_failed";
        case DriveRunEnding::NotRun: break;
    }
    return "not_run";
}

// The confirmation's and the log's line on sectors no write reaches.
std::string HiddenAreaNotErased(std::int64_t bytes) {
    return "Скрытая область (HPA) в " + GroupThousands(bytes) +
           " байт не будет стёрта: её секторы недоступны для записи.";
}

nlohmann::json Health(Context& ctx) {
    return HealthSection(ctx.os, ctx.st.DeviceHandle, ctx.st.DeviceTable, ctx.st.SelectedDevice);
}

// A run begins: controls off, the record started (its log follows the format
// log from here), the log's header, the drive's health.
void BeginRun(Context& ctx, EraseReport& report, const std::string& headline) {
    AppState& st = ctx.st;
    st.FormatRunning = true;
    ctx.ui.SetWorkControlsEnabled(false);
    ctx.ui.SetReportAvailable(false);
    report = NewEraseReport(ctx, st.SelectedDevice);
    st.FormatLogCopy = &report.log;
    LogBenchMark(ctx, " ");
    LogBenchMark(ctx, "=================================================");
    LogBenchMark(ctx, ProgramBanner());
    LogBenchMark(ctx, headline + TitleWithPath(st));
    LogBenchMark(ctx, "Емкость устройства: " +
                          GroupThousands(st.DeviceTable[st.SelectedDevice].IdentifyData.LBA) +
                          " секторов");
    report.healthBefore = Health(ctx);
}

// A run ends: the health after it, the record kept for its reports, the
// controls back.
void EndRun(Context& ctx, EraseReport& report) {
    report.healthAfter = Health(ctx);
    ctx.st.FormatLogCopy = nullptr;
    ctx.st.LastReport = std::move(report);
    ctx.ui.SetReportAvailable(true);
    ctx.ui.SetWorkControlsEnabled(true);
    ctx.st.FormatRunning = false;
}

}  // namespace

FormatResult LowLevelFormat(Context& ctx) {
    AppState& st = ctx.st;
    Ui& ui = ctx.ui;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;

    const bool quickWipe = ui.QuickWipeChecked();
    const bool verify = ui.VerifyChecked();
    const TDeviceTable& chosen = st.DeviceTable[st.SelectedDevice];
    const DriveGeometry geometry{chosen.IdentifyData.SectorSize, chosen.IdentifyData.LBA};
    const EraseMethod method = st.EraseMethodChosen;
    DriveMethodPlan plan;
    if (auto refusal = PlanDriveMethod(ctx, method, quickWipe, plan)) {
        LogBenchMark(ctx, "Метод стирания не подходит: " + *refusal);
        return FormatResult::Refused;
    }
    const std::optional<std::int64_t> hidden =
        HiddenAreaOf(ctx, st.DeviceHandle, st.SelectedDevice);
    std::string scope = IsDriveMethod(method) ? DriveMethodConfirmation(st, plan)
                                              : EraseScopeText(geometry.Bytes(), quickWipe);
    if (hidden && *hidden > 0) scope += "\r\n\r\n" + HiddenAreaNotErased(*hidden);
    const int answer = ui.ConfirmFormat(
        "Предупреждение", "Все данные на выбранном устройстве будут потеряны",
        "Вы абсолютно уверены, что хотите безвозвратно уничтожить все данные на этом "
        "устройстве?\r\n\r\n" +
            st.DiskName + "\r\n" + PathAndSerialLine(chosen) + "\r\n\r\n" + scope);
    // The window may have been asked to close while the dialog was open.
    if (answer != kResultYes || st.CloseRequested || !DriveReady(st)) return FormatResult::Declined;

    EraseReport report;
    RunLogScope logFile(ctx);
    BeginRun(ctx, report, "Низкоуровневое форматирование: ");
    report.device.hiddenAreaBytes = hidden;
    LogBenchMark(ctx, IsDriveMethod(method) ? "Метод: " + EraseMethodTitle(method)
                                            : EraseModeLine(geometry.Bytes(), quickWipe));
    if (hidden && *hidden > 0) LogBenchMark(ctx, HiddenAreaNotErased(*hidden));
    if (const std::string where = logFile.Line(); !where.empty()) LogBenchMark(ctx, where);
    EraseSection erase;
    erase.method = EraseMethodName(method);
    erase.quick = quickWipe;
    erase.started = ReportNow(ctx.os);
    LogBenchMark(ctx, "Блокировка устройства... ");

    erase.bytesToWrite = IsDriveMethod(method) ? 0 : plan::RunPlan(geometry, quickWipe).Total();
    FormatTabSink sink(ctx);
    FormatResult result = FormatResult::LockFailed;
    erase.result = "lock_failed";
    bool runTookPlace = false;
    bool remount = true;
    if (!LockDiskVolumes(ctx.os, chosen.DeviceNumber, st.DeviceHandle, sink,
                         st.LockedVolumeHandles)) {
        LogBenchMark(ctx,
                     "Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых "
                     "файлов на этом устройстве и повторите попытку. ");
        erase.finished = ReportNow(ctx.os);
    } else if (IsDriveMethod(method)) {
        ui.SetProgressPaused(false);
        const DriveRunEnding ending = RunDriveMethod(ctx, plan, verify, sink, erase, report);
        result = FromDriveEnding(ending, report);
        erase.result = DriveEndingName(ending);
        ui.SetProgressPaused(true);
        ui.SetStopEnabled(false);
        ui.SetRunPhase(std::string(), std::string());
        runTookPlace = ending != DriveRunEnding::NotRun && ending != DriveRunEnding::LockFailed;
        remount = !runTookPlace;
    } else {
        ui.SetStopEnabled(true);
        LogBenchMark(ctx, "Форматирование... ");
        if (ctx.os.WritesBuffered(st.DeviceHandle))
            LogBenchMark(ctx,
                         "Устройство не принимает прямую запись: данные идут через "
                         "системный кэш.");
        ui.SetProgressPaused(false);
        WritePassRecord written;
        SpeedRecorder speed(erase.bytesToWrite);
        sink.Record(&written, &speed);
        bool wrote = false;
        const EraseJob job{ctx.os, st.DeviceHandle, geometry,          quickWipe, st.StopRequested,
                           sink,   &wrote,          BlocksInFlight(st)};
        const FormatEnding ending = ZeroFillDrive(job);
        sink.Record(nullptr, nullptr);
        const bool reachedEnd =
            ending == FormatEnding::Completed || ending == FormatEnding::CompletedWithErrors;
        // The last stretch's speed, up to the end of the last block written.
        if (reachedEnd)
            speed.Add(written.endOffset, written.inHand, ClockMilliseconds(ctx.os.Now()));
        erase.finished = ReportNow(ctx.os);
        erase.result = EndingName(ending);
        const std::int64_t dealt = reachedEnd                          ? erase.bytesToWrite
                                   : ending == FormatEnding::Cancelled ? written.inHand
                                                                       : written.dealt;
        erase.bytesSkipped = written.skipped;
        erase.bytesWritten = ending == FormatEnding::NotRun ? 0 : dealt - written.skipped;
        erase.errors = std::move(written.errors);
        erase.speed = speed.Points();
        result = FromEnding(ending);
        if (verify && reachedEnd) {
            const VerifyOutcome v = RunVerification(ctx, sink, quickWipe, report);
            result = WithVerification(result, v.ending);
        }
        ui.SetProgressPaused(true);
        ui.SetStopEnabled(false);
        ui.SetRunPhase(std::string(), std::string());
        runTookPlace = ending != FormatEnding::NotRun;
        // Stopped, or not the chosen disk, before the first write: nothing
        // changed, so the volumes come back as after a lock failure.
        remount = !wrote;
    }
    report.erase = std::move(erase);

    std::uint32_t returned = 0;
    (void)ctx.os.DeviceIoControl(st.DeviceHandle, ioctl::kDiskUpdateProperties, nullptr, 0, nullptr,
                                 0, &returned);
    ReleaseDiskVolumes(ctx.os, st.DeviceHandle, st.LockedVolumeHandles, !remount, sink);
    if (runTookPlace) {
        LogBenchMark(ctx, "");
        LogBenchMark(ctx, "Не забудьте создать новые разделы.");
    }
    EndRun(ctx, report);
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

FormatResult VerifyDrive(Context& ctx, bool quick) {
    AppState& st = ctx.st;
    Ui& ui = ctx.ui;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;
    EraseReport report;
    RunLogScope logFile(ctx);
    BeginRun(ctx, report, "Проверка нулей: ");
    if (const std::string where = logFile.Line(); !where.empty()) LogBenchMark(ctx, where);
    FormatTabSink sink(ctx);
    ui.SetStopEnabled(true);
    ui.SetProgressPaused(false);
    const VerifyOutcome v = RunVerification(ctx, sink, quick, report);
    ui.SetProgressPaused(true);
    ui.SetStopEnabled(false);
    ui.SetRunPhase(std::string(), std::string());
    EndRun(ctx, report);
    if (v.ending == VerifyEnding::NotRun) return FormatResult::NotRun;
    return WithVerification(FormatResult::Completed, v.ending);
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

}  // namespace ox
