// Kernel version, program path, folders, clock and the user's regional
// formats, read from the environment without touching the global locale.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace ox::linuxio {

// "6.18.44-fc" -> 6, 18, 44; missing parts are 0.
OsVersionInfo VersionFromRelease(const std::string& release);
bool Is64BitMachine(const std::string& machine);

std::string DataHomeFrom(const char* xdgDataHome, const char* home);

// The C calendar record of a local time (no day of week or year; DST unknown).
std::tm ToTm(const LocalTime& t);
LocalTime LocalNow();

// The user's locale as the environment names it, with a C fallback per
// category; texts come back in UTF-8.
class UserLocale {
public:
    UserLocale();
    ~UserLocale();
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    std::string ErrnoText(int e) const;
    std::string ShortDate(const LocalTime& t) const;
    std::string LongTime(const LocalTime& t) const;
    std::string DecimalSeparator() const;

private:
    std::string Format(const char* fmt, const LocalTime& t) const;
    std::string ToUtf8(const std::string& s) const;
    void* loc_ = nullptr;  // locale_t
};

}  // namespace ox::linuxio
