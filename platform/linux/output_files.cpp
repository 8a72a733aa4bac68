// Files the program writes for its user (erase reports): created new in a
// folder opened once, and given to the user who started the program as root.
#include <cerrno>

#include "platform/linux/backend_object.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/new_files.h"
#include "platform/winio.h"

namespace ox {

using namespace linuxio;
using namespace linuxio::backend;

Handle LinuxPlatform::ReserveNewFile(const std::string& path, bool mayExist) {
    auto o = std::make_unique<Object>();
    std::uint32_t error = 0;
    o->fd = OpenFolderForNewFile(path, mayExist, o->newFileName, error);
    if (o->fd < 0) {
        Fail(error, error == err::kFileExists ? EEXIST : ENOENT);
        return 0;
    }
    o->path = path;
    Guard g(mutex_);
    Handle h = next_;
    next_ += 4;
    objects_[h] = std::move(o);
    return h;
}

bool LinuxPlatform::WriteNewFile(Handle reserved, const std::string& bytes, bool replace) {
    Guard g(mutex_);
    Object* o = Find(reserved);
    if (!o || o->fd < 0 || o->newFileName.empty()) return Fail(err::kInvalidHandle, EBADF);
    const int e = CreateNewFileIn(o->fd, o->newFileName, bytes, replace, InvokingOwner());
    if (e == EEXIST) return Fail(err::kFileExists, e);
    return e == 0 ? true : FailErrno(e, Op::Open);
}

std::string LinuxPlatform::InvokingUserHome() {
    std::string home;
    return InvokingOwner(&home) ? home : std::string();
}

}  // namespace ox
