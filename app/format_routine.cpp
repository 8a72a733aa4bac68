#include "app/format_routine.h"

#include "app/log_channels.h"
#include "app/startup.h"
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
    void LogPlain(const std::string& text) override { ctx_.ui.AppendLine(Pane::BenchMark, text); }
    void Trace(const std::string& text) override {
        if (ctx_.st.DebugMode) LogBenchMark(ctx_, text);
    }
    void Progress(const EraseProgress& p) override {
        ctx_.ui.SetProgressPosition(p.bar);
        ctx_.ui.SetFormatLabel(FormatLabel::Percent, p.percentLabel);
        ctx_.ui.SetFormatLabel(FormatLabel::Position, p.positionLabel);
        ctx_.ui.FormatProgress(p.done, p.total);
    }
    void Speed(const std::string& text) override {
        ctx_.ui.SetFormatLabel(FormatLabel::Speed, text);
    }
    std::string ShownSpeed() override { return ctx_.ui.FormatLabelText(FormatLabel::Speed); }
    void ReachedEnd() override { ctx_.ui.SetProgressPosition(100); }
    void Pump() override { ctx_.ui.ProcessEvents(); }

private:
    Context& ctx_;
};

}  // namespace

FormatResult LowLevelFormat(Context& ctx) {
    AppState& st = ctx.st;
    Ui& ui = ctx.ui;
    if (st.FormatRunning || !DriveReady(st)) return FormatResult::NoDrive;

    const bool quickWipe = ui.QuickWipeChecked();
    const int answer = ui.ConfirmFormat(
        "Предупреждение", "Все данные на выбранном устройстве будут потеряны",
        "Вы абсолютно уверены, что хотите безвозвратно уничтожить все данные на этом "
        "устройстве?\r\n\r\n" +
            st.DiskName);
    // The window may have been asked to close while the dialog was open.
    if (answer != kResultYes || st.CloseRequested || !DriveReady(st)) return FormatResult::Declined;

    st.FormatRunning = true;
    ui.SetWorkControlsEnabled(false);
    const TDeviceTable& slot = st.DeviceTable[st.SelectedDevice];
    LogBenchMark(ctx, " ");
    LogBenchMark(ctx, "=================================================");
    LogBenchMark(ctx, ProgramBanner());
    LogBenchMark(ctx, "Низкоуровневое форматирование: " + st.DiskName);
    LogBenchMark(ctx, "Емкость устройства: " + GroupThousands(slot.IdentifyData.LBA) + " секторов");
    LogBenchMark(ctx, "Блокировка устройства... ");

    FormatTabSink sink(ctx);
    FormatResult result = FormatResult::LockFailed;
    bool runTookPlace = false;
    bool remount = true;
    if (!LockDiskVolumes(ctx.os, slot.DeviceNumber, st.DeviceHandle, sink,
                         st.LockedVolumeHandles)) {
        LogBenchMark(ctx,
                     "Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых "
                     "файлов на этом устройстве и повторите попытку. ");
    } else {
        ui.SetStopEnabled(true);
        LogBenchMark(ctx, "Форматирование... ");
        if (ctx.os.WritesBuffered(st.DeviceHandle))
            LogBenchMark(ctx,
                         "Устройство не принимает прямую запись: данные идут через "
                         "системный кэш.");
        ui.SetProgressPaused(false);
        bool wrote = false;
        const EraseJob job{ctx.os,
                           st.DeviceHandle,
                           DriveGeometry{slot.IdentifyData.SectorSize, slot.IdentifyData.LBA},
                           quickWipe,
                           st.StopRequested,
                           sink,
                           &wrote,
                           st.WritesInFlight > 0 ? st.WritesInFlight : kWritesInFlight};
        result = FromEnding(ZeroFillDrive(job));
        ui.SetProgressPaused(true);
        ui.SetStopEnabled(false);
        runTookPlace = result != FormatResult::NotRun;
        // Stopped, or not the chosen disk, before the first write: nothing
        // changed, so the volumes come back as after a lock failure.
        remount = !wrote;
    }

    std::uint32_t returned = 0;
    (void)ctx.os.DeviceIoControl(st.DeviceHandle, ioctl::kDiskUpdateProperties, nullptr, 0, nullptr,
                                 0, &returned);
    ReleaseDiskVolumes(ctx.os, st.DeviceHandle, st.LockedVolumeHandles, !remount, sink);
    if (runTookPlace) {
        LogBenchMark(ctx, "");
        LogBenchMark(ctx, "Не забудьте создать новые разделы.");
    }
    ui.SetWorkControlsEnabled(true);
    st.FormatRunning = false;
    return result;
}

void btStopClick(Context& ctx) { ctx.st.StopRequested = true; }

bool RequestClose(Context& ctx) {
    if (ctx.st.FormatRunning) {
        ctx.st.StopRequested = true;
        ctx.st.CloseRequested = true;
        return false;
    }
    FormClose(ctx);
    return true;
}

}  // namespace ox
