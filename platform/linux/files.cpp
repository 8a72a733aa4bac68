#include "platform/linux/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ox::linuxio {

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
    if (path.empty()) return {};
    // The marker sits in a folder its user controls: no link, no FIFO, no device.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<char> buf(limit);
        std::size_t got = 0;
        while (got < limit) {
            ssize_t n = ::read(fd, buf.data() + got, limit - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.assign(buf.data(), got);
    }
    ::close(fd);
    return text;
}

bool WriteSmallFile(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    // O_NONBLOCK: a FIFO planted at the name fails the open instead of waiting.
    int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == text.size();
    }
    ::close(fd);
    return ok;
}

bool MakePrivateFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 1;
    while (dir >= 0 && at < folder.size()) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        // Folders that exist are the user's layout and may be links; a folder
        // made here is opened without following one planted in its place.
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            bool made = ::mkdirat(dir, name.c_str(), 0700) == 0;
            if (made || errno == EEXIST)
                next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder made by root in a user's home stays the user's.
            struct stat parent {
            }, mine{};
            if (made && next >= 0 && ::fstat(dir, &parent) == 0 && ::fstat(next, &mine) == 0 &&
                (mine.st_uid != parent.st_uid || mine.st_gid != parent.st_gid))
                (void)::fchown(next, parent.st_uid, parent.st_gid);
        }
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

bool IsElevated() { return ::geteuid() == 0; }

std::string AdminLauncherPath() {
    // A fixed path: the launcher is looked for where distributions install it,
    // never through the caller's PATH.
    for (const char* p : {"/usr/bin/pkexec", "/bin/pkexec"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace ox::linuxio
