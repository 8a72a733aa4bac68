// Seeks, writes and flushes on an open drive, and what a failed one says about the disk.
#include <unistd.h>

#include <cerrno>

#include "platform/linux/backend_object.h"
#include "platform/linux/errno_map.h"
#include "platform/linux/linux_platform.h"
#include "platform/winio.h"

namespace ox {

using namespace linuxio;
using namespace linuxio::backend;

bool LinuxPlatform::IoFailure(Object& o, int e) {
    // A pulled USB disk answers ENODEV first and ENOSPC after; a removed
    // virtio disk only ENOSPC. Anything on a vanished disk means it is gone.
    if (e == ENODEV || e == ENXIO || DeviceGone(o)) return Fail(err::kDevNotExist, ENODEV);
    return FailErrno(e, Op::Io);
}

bool LinuxPlatform::SetFilePointerEx(Handle h, std::int64_t offset, std::int64_t* newPosition) {
    Guard g(mutex_);
    Object* o = Find(h);
    if (!o || o->fd < 0) return Fail(err::kInvalidHandle, EBADF);
    if (offset < 0) return Fail(131, EINVAL);  // ERROR_NEGATIVE_SEEK
    // The kernel checks the offset against the device size.
    if (::lseek(o->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return IoFailure(*o, errno);
    o->position = offset;
    if (newPosition) *newPosition = offset;
    return true;
}

bool LinuxPlatform::WriteFile(Handle h, const void* buffer, std::uint32_t size,
                              std::uint32_t* written) {
    if (written) *written = 0;
    Guard g(mutex_);
    Object* o = Find(h);
    if (!o || o->fd < 0) return Fail(err::kInvalidHandle, EBADF);
    if (!o->writable) return Fail(err::kAccessDenied, EBADF);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(o->fd, p + done, size - done, static_cast<off_t>(o->position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n == 0 ? ENOSPC : errno;
            if (written) *written = done;
            return IoFailure(*o, e);
        }
        done += static_cast<std::uint32_t>(n);
        o->position += n;
    }
    if (written) *written = done;
    return true;
}

bool LinuxPlatform::FlushFileBuffers(Handle h) {
    Guard g(mutex_);
    Object* o = Find(h);
    if (!o || o->fd < 0) return Fail(err::kInvalidHandle, EBADF);
    // The kernel reports a write-back error once: this call must see it.
    while (::fdatasync(o->fd) != 0) {
        if (errno != EINTR) return IoFailure(*o, errno);
    }
    return true;
}

}  // namespace ox
