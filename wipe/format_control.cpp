#include "wipe/format_control.h"

#include "app/log_channels.h"
#include "app/startup.h"
#include "platform/winio.h"
#include "report/text_format.h"
#include "wipe/volume_lock.h"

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

    FormatResult result = FormatResult::LockFailed;
    bool runTookPlace = false;
    if (!LockDiskVolumes(ctx, slot.DeviceNumber)) {
        LogBenchMark(ctx,
                     "Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых "
                     "файлов на этом устройстве и повторите попытку. ");
    } else {
        ui.SetStopEnabled(true);
        LogBenchMark(ctx, "Форматирование... ");
        ui.SetProgressPaused(false);
        result = FromEnding(ZeroFillDrive(ctx, quickWipe));
        ui.SetProgressPaused(true);
        ui.SetStopEnabled(false);
        runTookPlace = result != FormatResult::NotRun;
    }

    std::uint32_t returned = 0;
    (void)ctx.os.DeviceIoControl(st.DeviceHandle, ioctl::kDiskUpdateProperties, nullptr, 0, nullptr,
                                 0, &returned);
    ReleaseDiskVolumes(ctx, runTookPlace);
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
