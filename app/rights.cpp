#include "app/rights.h"

#include "device/identify.h"
#include "device/nvme.h"
#include "platform/winio.h"

namespace ox {

namespace {

// The drive opens, but refuses the reading pass-through commands for lack of
// rights: ATA pass-through needs more than read access to the node.
bool PassThroughRefused(Platform& os, Handle h) {
    IdentifyBlock ata{};
    if (!ReadIdentifyBlock(os, h, 0, ata) && os.GetLastError() == err::kAccessDenied) return true;
    NvmeIdentifyBlock nvme{};
    return !ReadNvmeIdentify(os, h, kNvmeCnsController, nvme) &&
           os.GetLastError() == err::kAccessDenied;
}

}  // namespace

bool LacksDiskRights(Platform& os, bool elevated, bool countPassThrough) {
    if (elevated) return false;
    bool denied = false, opened = false;
    for (unsigned n = 0; n <= 255; ++n) {
        std::string path = os.PhysicalDrivePath(n);
        if (path.empty()) continue;
        Handle h = os.CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
        if (h != kInvalidHandle) {
            opened = true;
            const bool refused = countPassThrough && PassThroughRefused(os, h);
            os.CloseHandle(h);
            if (!countPassThrough) return false;
            if (refused) return true;
            continue;
        }
        if (os.GetLastError() == err::kAccessDenied) denied = true;
    }
    return denied && !opened;
}

}  // namespace ox
