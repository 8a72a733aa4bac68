#include "app/rights.h"

#include "platform/winio.h"

namespace ox {

bool LacksDiskRights(Platform& os, bool elevated) {
    if (elevated) return false;
    bool denied = false;
    for (unsigned n = 0; n <= 255; ++n) {
        std::string path = os.PhysicalDrivePath(n);
        if (path.empty()) continue;
        Handle h = os.CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
        if (h != kInvalidHandle) {
            os.CloseHandle(h);
            return false;
        }
        if (os.GetLastError() == err::kAccessDenied) denied = true;
    }
    return denied;
}

}  // namespace ox
