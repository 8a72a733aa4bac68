#include "platform/linux/sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>

namespace ox::linuxio {

namespace fs = std::filesystem;

std::optional<std::string> ReadFile(const std::string& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string s;
    char buf[4096];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || s.size() + static_cast<std::size_t>(n) > limit) {
            ok = false;
            break;
        }
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return s;
}

std::optional<unsigned long long> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::pair<unsigned, unsigned>> ParseMajMin(std::string_view text) {
    std::string t = TrimAscii(std::string(text));
    auto colon = t.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto ma = ParseDecimal(std::string_view(t).substr(0, colon));
    auto mi = ParseDecimal(std::string_view(t).substr(colon + 1));
    if (!ma || !mi || *ma > 0xFFFFFFFFull || *mi > 0xFFFFFFFFull) return std::nullopt;
    return std::make_pair(static_cast<unsigned>(*ma), static_cast<unsigned>(*mi));
}

std::optional<std::string> ReadAttr(const std::string& path) {
    auto s = ReadFile(path);
    if (s && !s->empty() && s->back() == '\n') s->pop_back();
    return s;
}

std::optional<unsigned long long> ReadNumber(const std::string& path) {
    auto s = ReadAttr(path);
    if (!s) return std::nullopt;
    return ParseDecimal(TrimAscii(*s));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return {};
    return target.filename().string();
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

std::string BaseName(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string TrimAscii(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int Family(const std::string& name) {
    if (StartsWith(name, "sd")) return 0;
    if (StartsWith(name, "nvme")) return 1;
    if (StartsWith(name, "vd")) return 2;
    if (StartsWith(name, "mmcblk")) return 3;
    if (StartsWith(name, "hd")) return 4;
    if (StartsWith(name, "loop")) return 6;
    return 5;
}

// Natural order: letter runs by length then bytes (sdz < sdaa), digit runs by value.
int NaturalCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da != db) return da ? -1 : 1;
        std::size_t ei = i, ej = j;
        while (ei < a.size() && (std::isdigit(static_cast<unsigned char>(a[ei])) != 0) == da) ++ei;
        while (ej < b.size() && (std::isdigit(static_cast<unsigned char>(b[ej])) != 0) == db) ++ej;
        std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
        if (da) {
            ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size() - 1));
            rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size() - 1));
        }
        if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
        if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool IsEmmcBootArea(const std::string& name) {
    return StartsWith(name, "mmcblk") && name.find("boot") != std::string::npos;
}

}  // namespace

bool DiskOrderLess(const std::string& a, const std::string& b) {
    int fa = Family(a), fb = Family(b);
    if (fa != fb) return fa < fb;
    int c = NaturalCompare(a, b);
    return c != 0 ? c < 0 : a < b;
}

bool IsNumberedDisk(const Roots& roots, const std::string& name) {
    static const char* const kExcluded[] = {"ram", "zram", "dm-", "md", "sr", "fd"};
    for (const char* p : kExcluded)
        if (StartsWith(name, p)) return false;
    if (IsEmmcBootArea(name)) return false;
    const std::string dir = roots.sys + "/block/" + name;
    if (!Exists(dir) || Exists(dir + "/partition")) return false;
    if (auto hidden = ReadNumber(dir + "/hidden"); hidden && *hidden != 0) return false;
    if (StartsWith(name, "loop")) {
        auto backing = ReadAttr(dir + "/loop/backing_file");
        return backing && !TrimAscii(*backing).empty();
    }
    if (StartsWith(name, "nbd")) return Exists(dir + "/pid");
    return true;
}

std::vector<std::string> ListPhysicalDisks(const Roots& roots) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(roots.sys + "/block", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsNumberedDisk(roots, name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), DiskOrderLess);
    return names;
}

namespace {

std::optional<BlockNode> NodeFromSysDir(const std::string& sysDir) {
    if (sysDir.empty() || !Exists(sysDir + "/dev")) return std::nullopt;
    BlockNode n;
    n.sysDir = sysDir;
    n.name = BaseName(sysDir);
    if (auto part = ReadNumber(sysDir + "/partition")) {
        n.partition = static_cast<unsigned>(*part);
        n.disk = BaseName(fs::path(sysDir).parent_path().string());
    } else {
        n.disk = n.name;
    }
    return n;
}

}  // namespace

std::optional<BlockNode> ResolveDevNumber(const Roots& roots, unsigned major, unsigned minor) {
    return NodeFromSysDir(
        Canonical(roots.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<BlockNode> ResolveBlockNode(const Roots& roots, const std::string& devPath) {
    struct stat st {};
    if (::stat(devPath.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        if (auto n = ResolveDevNumber(roots, major(st.st_rdev), minor(st.st_rdev))) return n;
    }
    std::string resolved = Canonical(devPath);
    std::string name = BaseName(resolved.empty() ? devPath : resolved);
    if (name.empty()) return std::nullopt;
    if (auto n = NodeFromSysDir(Canonical(roots.sys + "/class/block/" + name))) return n;
    return NodeFromSysDir(Canonical(roots.sys + "/block/" + name));
}

}  // namespace ox::linuxio
