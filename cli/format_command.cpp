#include "cli/format_command.h"

#include <unistd.h>

#include <csignal>
#include <iostream>

#include "app/drive_argument.h"
#include "app/enumeration.h"
#include "app/format_routine.h"
#include "app/startup.h"
#include "device/system_text.h"
#include "report/text_format.h"

namespace ox {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) { gInterrupted = 1; }

int ExitStatus(FormatResult r) {
    switch (r) {
        case FormatResult::Completed: return format_exit::kCompleted;
        case FormatResult::LockFailed: return format_exit::kLockFailed;
        case FormatResult::Cancelled: return format_exit::kCancelled;
        case FormatResult::DeviceLost: return format_exit::kDeviceLost;
        case FormatResult::CompletedWithErrors: return format_exit::kWithErrors;
        case FormatResult::NoDrive:
        case FormatResult::Declined:
        case FormatResult::NotRun: break;
    }
    return format_exit::kStartup;
}

}  // namespace

int RunFormatCommand(Context& ctx, CliUi& ui, const std::string& drive, bool quick, bool yes) {
    AppState& st = ctx.st;
    const std::int64_t slot = FindDriveSlot(st, drive);
    if (slot < 0) {
        std::cerr << "oxwell-cli: no listed drive is " << drive << " (see 'oxwell-cli list')\n";
        return format_exit::kStartup;
    }
    if (st.DeviceTable[slot].IdentifyData.LBA < kMinimumSectors) {
        std::cerr << "oxwell-cli: К этому устройству нет доступа, потому что в нем меньше 65535 "
                     "секторов.\n";
        return format_exit::kStartup;
    }
    st.SelectedDevice = slot;
    st.DriveChosen = true;
    st.DiskName = DriveTitle(st.DeviceTable, slot, ctx.os.DecimalSeparator());

    ctx.os.SetLastError(0);
    Handle h = ctx.os.CreateFile(st.DeviceTable[slot].DevicePath, kGenericRead | kGenericWrite, 0);
    if (h == kInvalidHandle) {
        std::cerr << "oxwell-cli: Ошибка открытия устройства: "
                  << SystemErrorText(ctx.os, ctx.os.GetLastError()) << '\n';
        return format_exit::kStartup;
    }
    st.DeviceHandle = h;

    ui.quickWipe = quick;
    ui.assumeYes = yes;
    ui.confirmFromTerminal = ::isatty(STDIN_FILENO) == 1;
    ui.progressLine = ::isatty(STDERR_FILENO) == 1;
    ui.stopRequested = &st.StopRequested;
    ui.interrupted = &gInterrupted;

    // Ctrl-C, a polite kill, a closed terminal and a closed output pipe are
    // the Stop button: the run ends at the next block, logs its cancelled
    // ending where it still can and gives the volumes back.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &sa, nullptr);

    for (const std::string& line : ui.benchMark) std::cout << line << '\n';
    ui.benchMark.clear();
    ui.echoBenchMark = true;
    const FormatResult r = LowLevelFormat(ctx);
    ui.EndProgressLine();
    FormClose(ctx);
    if (r == FormatResult::Declined && !yes) std::cerr << "oxwell-cli: nothing was done\n";
    return ExitStatus(r);
}

}  // namespace ox
