// Volumes taken down and mounted again, and the list of devices in use.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/linux/backend_object.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/volumes.h"
#include "platform/winio.h"

namespace ox {

using namespace linuxio;
using namespace linuxio::backend;

std::vector<MountEntry> LinuxPlatform::UnmountedBy(Handle h) {
    Guard g(mutex_);
    Object* o = Find(h);
    return o ? o->unmounted : std::vector<MountEntry>{};
}

bool LinuxPlatform::LockVolume(Object& o) {
    if (!o.node) return Fail(err::kInvalidFunction, ENOTTY);
    // Swap, LVM and md members are not ours to tear down.
    if (IsSwapOrHeld(roots_, *o.node)) return Fail(err::kAccessDenied, EBUSY);
    auto dev = ReadAttr(o.node->sysDir + "/dev");
    auto majmin = dev ? ParseMajMin(*dev) : std::nullopt;
    if (!majmin) return Fail(err::kInvalidFunction, ENODEV);
    for (const MountEntry& m : MountsOf(roots_, majmin->first, majmin->second)) {
        // Never MNT_DETACH: it hides the mount but the device stays claimed.
        if (::umount2(m.mountPoint.c_str(), 0) != 0) {
            int e = errno;
            return Fail(e == EBUSY ? err::kAccessDenied : WinErrorFromErrno(e, Op::Control), e);
        }
        o.unmounted.push_back(m);  // kept so a release can mount them again
    }
    return true;
}

bool LinuxPlatform::DismountVolume(Object& o) {
    if (o.exclFd >= 0) return true;
    // Holding the node O_EXCL keeps anyone from mounting it while the drive is written.
    o.exclFd = ::open(o.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (o.exclFd < 0) {
        int e = errno;
        return Fail(e == EBUSY ? err::kAccessDenied : WinErrorFromErrno(e, Op::Open), e);
    }
    return true;
}

bool LinuxPlatform::RemountVolume(Handle h) {
    Guard g(mutex_);
    Object* o = Find(h);
    if (!o) return Fail(err::kInvalidHandle, EBADF);
    // Mounting needs the node that the dismount claim holds.
    CloseFd(o->exclFd);
    bool ok = true;
    int firstErrno = 0;
    // Taken down deepest first: mounted again shallowest first.
    for (auto it = o->unmounted.rbegin(); it != o->unmounted.rend(); ++it) {
        MountRequest r = MountRequestFor(*it);
        // The folder is opened without following a link planted in its place.
        int dir = ::open(it->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int rc = -1;
        if (dir >= 0) {
            std::string target = "/proc/self/fd/" + std::to_string(dir);
            rc = ::mount(o->path.c_str(), target.c_str(), it->fsType.c_str(), r.flags,
                         r.data.empty() ? nullptr : r.data.c_str());
            if (rc != 0 && errno == EINVAL && !r.data.empty())
                rc = ::mount(o->path.c_str(), target.c_str(), it->fsType.c_str(), r.flags, nullptr);
        }
        if (rc != 0) {
            if (ok) firstErrno = errno;
            ok = false;
        }
        if (dir >= 0) ::close(dir);
    }
    o->unmounted.clear();
    return ok ? true : FailErrno(firstErrno, Op::Control);
}

std::uint32_t LinuxPlatform::GetLogicalDriveStrings(std::uint32_t capacity, std::string& buffer) {
    std::string list;
    for (const auto& dev : DevicesInUse(roots_)) {
        list += dev;
        list.push_back('\0');
    }
    auto len = static_cast<std::uint32_t>(list.size());
    if (len + 1 > capacity) return len + 1;
    buffer = list;
    return len;
}

}  // namespace ox
