#include "app/rights.h"

#include <unistd.h>

#include "platform/winio.h"

namespace ox {

bool RunningAsRoot() { return ::geteuid() == 0; }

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

std::string PkexecPath() {
    // A fixed path: the launcher is looked for where distributions install it,
    // never through the caller's PATH.
    for (const char* p : {"/usr/bin/pkexec", "/bin/pkexec"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace ox
