// The format routine behind the format button, the Stop button and the close
// request that arrives while a run is under way: the confirmation, the log's
// header, the volume lock, the erase of the chosen drive, the partition
// re-read, the release and the closing lines.
#pragma once

#include "app/context.h"

namespace ox {

enum class FormatResult {
    NoDrive,     // no drive chosen or open: nothing happens
    Declined,    // the confirmation was not answered Yes: nothing happens
    LockFailed,  // a volume of the drive could not be taken away: nothing written
    NotRun,      // the write buffer could not be had: nothing written
    Completed,
    CompletedWithErrors,
    Cancelled,
    DeviceLost,
    VerifyFailed,  // written without errors, but the read-back found non-zero or unreadable bytes
    Refused,       // the erase method does not suit the drive: nothing happens
};

// The phases a run shows beside its time left.
inline constexpr const char* kPhaseWriting = "Запись";
inline constexpr const char* kPhaseVerifying = "Проверка";
inline constexpr const char* kPhaseFlushing = "Сброс данных на устройство…";
inline constexpr const char* kPhaseStopping = "Остановка…";

// Writes the chosen drive, reads it back when the front asks (VerifyChecked),
// and keeps the run's record in st.LastReport.
FormatResult LowLevelFormat(Context& ctx);

// The verification pass alone over the chosen drive (DeviceHandle may be
// open read-only and shared); no confirmation, nothing written. The result
// is Completed, VerifyFailed, Cancelled, DeviceLost or NotRun.
FormatResult VerifyDrive(Context& ctx, bool quick);

void btStopClick(Context& ctx);

// The main window asks to close. True: close now (the drive handle is closed
// here). False: a run is under way; once the user confirms, it becomes a stop
// request, and the front closes the window once LowLevelFormat has returned
// (CloseRequested).
bool RequestClose(Context& ctx);

}  // namespace ox
