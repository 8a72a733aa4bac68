#include "platform/linux/new_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/invoking_user.h"

namespace ox::linuxio {

int OpenFolderForNewFile(const std::string& path, bool mayExist, std::string& name,
                         std::uint32_t& error) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        error = 87;
        return -1;
    }
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT || errno == ENOTDIR ? 3 : 5;
        return -1;
    }
    struct stat st {};
    if (mayExist) return fd;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        error = 80;
        ::close(fd);
        return -1;
    }
    return fd;
}

int CreateNewFileIn(int folder, const std::string& name, const std::string& bytes, bool replace,
                    const std::optional<FileOwner>& owner) {
    if (replace && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    int fd = ::openat(folder, name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    if (owner) (void)::fchown(fd, owner->uid, owner->gid);
    std::size_t done = 0;
    int e = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            e = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && e == 0) e = errno;
    return e;
}

std::optional<FileOwner> InvokingOwner(std::string* home) {
    const auto uid = InvokingUidOfProcess();
    if (!uid) return std::nullopt;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return FileOwner{*uid, static_cast<gid_t>(-1)};
    if (home && pw.pw_dir) *home = pw.pw_dir;
    return FileOwner{*uid, pw.pw_gid};
}

}  // namespace ox::linuxio
