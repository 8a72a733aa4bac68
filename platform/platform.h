// The operating-system layer. Everything above it speaks in the terms of the
// Windows storage stack (handles, control codes, system error numbers); the
// backends translate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ox {

// Opaque handle. 0 and kInvalidHandle never name an open object.
using Handle = std::uint64_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

// Desired access and share flags of CreateFile.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1u;
inline constexpr std::uint32_t kFileShareWrite = 0x2u;

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct OsVersionInfo {
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::uint32_t platformId = 0;  // 2 = NT family
    std::string csdVersion;
};

enum class Wow64Result { Missing, Failed, Ok };

class Platform {
public:
    virtual ~Platform() = default;

    // --- drives and volumes -------------------------------------------------
    // Path of physical drive n (0..255), or "" when there is no such drive.
    virtual std::string PhysicalDrivePath(unsigned n) = 0;
    // Path that opens the volume with the given drive name.
    virtual std::string VolumePath(const std::string& driveName) = 0;
    // OPEN_EXISTING, no flags. Returns kInvalidHandle on failure (last error set).
    virtual Handle CreateFile(const std::string& path, std::uint32_t access,
                              std::uint32_t share) = 0;
    virtual bool CloseHandle(Handle h) = 0;
    virtual bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned) = 0;
    // FILE_BEGIN seek.
    virtual bool SetFilePointerEx(Handle h, std::int64_t offset, std::int64_t* newPosition) = 0;
    // Writes at the current position and advances it. Buffers are 4096-aligned.
    virtual bool WriteFile(Handle h, const void* buffer, std::uint32_t size,
                           std::uint32_t* written) = 0;
    // Makes everything written reach the medium; false is an error, never success.
    virtual bool FlushFileBuffers(Handle h) = 0;
    // True while the device behind a drive handle is still the disk that was
    // probed under its number; false with last error 55 when it is gone or
    // another disk now answers at its node.
    virtual bool VerifyDriveIdentity(Handle h) = 0;
    // Mounts again, with their previous options, the file systems that the
    // lock request took down through this volume handle, and gives up the
    // handle's dismount claim. For a release after which no run took place.
    virtual bool RemountVolume(Handle h) = 0;
    // NUL-separated list of the drive roots in use, as GetLogicalDriveStringsW:
    // returns the length without the final NUL, the needed size when the
    // capacity is too small, 0 on failure.
    virtual std::uint32_t GetLogicalDriveStrings(std::uint32_t capacity, std::string& buffer) = 0;
    // The file behind physical drive n when it is a loop drive, as it was
    // when the drives were numbered; "" for any other drive.
    virtual std::string DriveBackingFile(unsigned n) {
        (void)n;
        return {};
    }

    // --- errors -------------------------------------------------------------
    virtual std::uint32_t GetLastError() = 0;
    virtual void SetLastError(std::uint32_t code) = 0;
    // The system's own message text for an error code (untrimmed).
    virtual std::string ErrorMessage(std::uint32_t code) = 0;

    // --- system -------------------------------------------------------------
    virtual bool GetVersionEx(OsVersionInfo& info) = 0;
    virtual Wow64Result IsWow64Process(bool& wow64) = 0;
    // Full path of the program file.
    virtual std::string ModuleFileName() = 0;
    // Separator that ends a folder path ("\\" on Windows, "/" here).
    virtual char PathDelimiter() = 0;
    // The user's local application data folder without a trailing delimiter;
    // "" when it cannot be determined.
    virtual std::string LocalAppDataFolder() = 0;
    // The device-enumeration facility the program needs is complete.
    virtual bool SetupApiAvailable() = 0;
    // True when the process runs with administrator rights (root).
    virtual bool IsElevated() = 0;
    // The installed launcher that restarts a program with administrator
    // rights, at a fixed path; "" when there is none.
    virtual std::string AdminLauncherPath() = 0;

    // --- the program's own small files --------------------------------------
    // The file's first bytes (at most limit); "" when it is absent, not a
    // regular file, a symbolic link at its own name, or unreadable.
    virtual std::string ReadSmallFile(const std::string& path, std::size_t limit) = 0;
    // Creates or empties the regular file (owner-only) and writes text, never
    // through a symbolic link or into a FIFO; false when not all was written.
    virtual bool WriteSmallFile(const std::string& path, const std::string& text) = 0;
    // Creates the absolute folder and its missing parents, owner-only and
    // owned like the folder each is made in; false when it cannot be had.
    virtual bool MakePrivateFolder(const std::string& folder) = 0;

    // --- clock and regional settings ---------------------------------------
    virtual LocalTime Now() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    virtual std::string FormatShortDate(const LocalTime& t) = 0;
    virtual std::string FormatLongTime(const LocalTime& t) = 0;
    virtual std::string DecimalSeparator() = 0;
};

}  // namespace ox
