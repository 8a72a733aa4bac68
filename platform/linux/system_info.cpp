#include "platform/linux/system_info.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ox::linuxio {

OsVersionInfo VersionFromRelease(const std::string& release) {
    OsVersionInfo v;
    v.platformId = 2;  // the NT family: the program runs here
    std::uint32_t* parts[] = {&v.majorVersion, &v.minorVersion, &v.buildNumber};
    const char* p = release.c_str();
    for (auto* part : parts) {
        if (*p < '0' || *p > '9') break;
        char* end = nullptr;
        unsigned long n = std::strtoul(p, &end, 10);
        *part = static_cast<std::uint32_t>(n > 0xFFFFFFFFul ? 0xFFFFFFFFul : n);
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return v;
}

bool Is64BitMachine(const std::string& machine) {
    static const char* const k64[] = {"x86_64",      "aarch64", "arm64",   "ppc64",
                                      "ppc64le",     "s390x",   "riscv64", "mips64",
                                      "loongarch64", "sparc64", "alpha",   "ia64"};
    for (const char* m : k64)
        if (machine == m) return true;
    return false;
}

std::string DataHomeFrom(const char* xdgDataHome, const char* home) {
    std::string dir;
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    if (xdgDataHome && xdgDataHome[0] == '/') {
        dir = xdgDataHome;
    } else if (home && *home) {
        std::string h = home;
        while (!h.empty() && h.back() == '/') h.pop_back();
        dir = h + "/.local/share";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

LocalTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

namespace {
locale_t L(void* p) { return static_cast<locale_t>(p); }
}  // namespace

UserLocale::UserLocale() {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (!l) {
        // One category names a locale that is not installed: take the others.
        l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        for (int mask : {LC_CTYPE_MASK, LC_MESSAGES_MASK, LC_TIME_MASK, LC_NUMERIC_MASK}) {
            if (!l) break;
            if (locale_t n = newlocale(mask, "", l)) l = n;
        }
    }
    loc_ = l;
}

UserLocale::~UserLocale() {
    if (loc_) freelocale(L(loc_));
}

std::string UserLocale::ToUtf8(const std::string& s) const {
    const char* codeset = loc_ ? nl_langinfo_l(CODESET, L(loc_)) : "ANSI_X3.4-1968";
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii || !codeset || strcasecmp(codeset, "UTF-8") == 0) return s;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return s;
    std::string out(s.size() * 4, '\0');
    char* in = const_cast<char*>(s.data());
    std::size_t inLeft = s.size(), outLeft = out.size();
    char* o = out.data();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return s;
    out.resize(out.size() - outLeft);
    return out;
}

std::string UserLocale::ErrnoText(int e) const {
    if (!loc_) return std::strerror(e);
    return ToUtf8(strerror_l(e, L(loc_)));
}

std::tm ToTm(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return tm;
}

std::string UserLocale::Format(const char* fmt, const LocalTime& t) const {
    std::tm tm = ToTm(t);
    // Day of week and of year for formats that show them.
    std::tm probe = tm;
    if (timegm(&probe) != static_cast<time_t>(-1)) {
        tm.tm_wday = probe.tm_wday;
        tm.tm_yday = probe.tm_yday;
    }
    char buf[256];
    std::size_t n = loc_ ? strftime_l(buf, sizeof buf, fmt, &tm, L(loc_))
                         : std::strftime(buf, sizeof buf, fmt, &tm);
    return ToUtf8(std::string(buf, n));
}

std::string UserLocale::ShortDate(const LocalTime& t) const {
    const char* fmt = loc_ ? nl_langinfo_l(D_FMT, L(loc_)) : "%m/%d/%y";
    return Format(fmt && *fmt ? fmt : "%m/%d/%y", t);
}

std::string UserLocale::LongTime(const LocalTime& t) const {
    const char* fmt = loc_ ? nl_langinfo_l(T_FMT, L(loc_)) : "%H:%M:%S";
    return Format(fmt && *fmt ? fmt : "%H:%M:%S", t);
}

std::string UserLocale::DecimalSeparator() const {
    const char* r = loc_ ? nl_langinfo_l(RADIXCHAR, L(loc_)) : ".";
    return ToUtf8(r && *r ? r : ".");
}

}  // namespace ox::linuxio
