#include "app/reports.h"

#include "app/log_channels.h"
#include "report/details_report.h"
#include "report/smart_report.h"

namespace ox {

void ShowDeviceDetails(Context& ctx) {
    WriteDeviceDetails(ctx.os, ctx.st.DeviceHandle, ctx.st.DeviceTable, ctx.st.SelectedDevice,
                       [&ctx](const std::string& line) { LogDetails(ctx, line); });
}

void ShowSmartReport(Context& ctx) {
    WriteSmartReport(ctx.os, ctx.st.DeviceHandle, ctx.st.DeviceTable, ctx.st.SelectedDevice,
                     [&ctx](const std::string& line) { LogSmart(ctx, line); });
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
