#include "app/reports.h"

#include "app/log_channels.h"
#include "report/details_report.h"
#include "report/smart_report.h"

namespace ox {

const char* const kPassThroughRefused =
    "Запрос к устройству отклонен: недостаточно прав (нужны права администратора)";

void ShowDeviceDetails(Context& ctx) {
    const DetailsOutcome r =
        WriteDeviceDetails(ctx.os, ctx.st.DeviceHandle, ctx.st.DeviceTable, ctx.st.SelectedDevice,
                           [&ctx](const std::string& line) { LogDetails(ctx, line); });
    if (r.accessDenied) LogDebug(ctx, kPassThroughRefused);
}

void ShowSmartReport(Context& ctx) {
    const DriveHealth d =
        WriteSmartReport(ctx.os, ctx.st.DeviceHandle, ctx.st.DeviceTable, ctx.st.SelectedDevice,
                         [&ctx](const std::string& line) { LogSmart(ctx, line); });
    if (d.accessDenied) LogDebug(ctx, kPassThroughRefused);
}

void GetSmartClick(Context& ctx) {
    // Only once a drive is open; before that there is nothing to ask.
    if (ctx.st.SelectedDevice < 1 || ctx.st.SelectedDevice > DeviceTableT::kSlots ||
        ctx.st.DeviceHandle == 0)
        return;
    ctx.ui.SetWorkControlsEnabled(false);
    ShowSmartReport(ctx);
    ctx.ui.SetWorkControlsEnabled(true);
}

}  // namespace ox
