// What an erase report says of the machine: host name, system, time zone.
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>

#include "platform/linux/files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/system_info.h"

namespace ox {

int LinuxPlatform::UtcOffsetSeconds(const LocalTime& t) {
    std::tm tm = linuxio::ToTm(t);
    if (::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

std::string LinuxPlatform::HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string LinuxPlatform::OsName() {
    utsname u{};
    std::string text;
    if (::uname(&u) == 0) text = std::string(u.sysname) + " " + u.release;
    // The distribution's name, from a small file read within bounds.
    // /etc/os-release is usually a link to /usr/lib/os-release, and small
    // files are read without following links: the target is read itself.
    std::string release = linuxio::ReadSmallFile("/etc/os-release", 4096);
    if (release.empty()) release = linuxio::ReadSmallFile("/usr/lib/os-release", 4096);
    for (std::size_t at = 0; at < release.size();) {
        std::size_t end = release.find('\n', at);
        if (end == std::string::npos) end = release.size();
        std::string line = release.substr(at, end - at);
        at = end + 1;
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string clean;
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 0x20) clean += c;
        if (!clean.empty()) text += text.empty() ? clean : " (" + clean + ")";
        break;
    }
    return text;
}

}  // namespace ox
