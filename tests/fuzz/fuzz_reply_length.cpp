// Reply-length handling: the block is taken only from what a request
// returned, whatever count the platform reports. A platform that reports
// any count (even more than the buffer) answers every request here.
#include <cstring>
#include <vector>

#include "device/identify.h"
#include "device/smart.h"
#include "fuzz_input.h"
#include "platform/winio.h"

namespace {

// Writes its reply bytes into the caller's buffer (never past it) and claims
// whatever count the input says.
class LyingPlatform : public ox::Platform {
public:
    explicit LyingPlatform(ox::fuzz::Input& in) : in_(in) {}
    std::string PhysicalDrivePath(unsigned) override { return {}; }
    std::string VolumePath(const std::string& s) override { return s; }
    ox::Handle CreateFile(const std::string&, std::uint32_t, std::uint32_t) override { return 1; }
    bool CloseHandle(ox::Handle) override { return true; }
    bool DeviceIoControl(ox::Handle, std::uint32_t, const void*, std::uint32_t, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) override {
        std::uint8_t flags = in_.Byte();
        std::vector<std::uint8_t> bytes = in_.Piece(2000);
        if (out && !bytes.empty())
            std::memcpy(out, bytes.data(), std::min<std::size_t>(bytes.size(), outSize));
        std::uint32_t claim = in_.Word();
        if (flags & 2) claim |= 0x10000u;  // more than any buffer
        if (returned) *returned = claim;
        return (flags & 1) == 0;
    }
    bool SetFilePointerEx(ox::Handle, std::int64_t, std::int64_t*) override { return false; }
    bool WriteFile(ox::Handle, const void*, std::uint32_t, std::uint32_t*) override {
        __builtin_trap();  // nothing here writes
    }
    bool FlushFileBuffers(ox::Handle) override { return false; }
    bool VerifyDriveIdentity(ox::Handle) override { return true; }
    bool RemountVolume(ox::Handle, std::vector<ox::RemountFailure>&) override { return false; }
    std::uint32_t GetLogicalDriveStrings(std::uint32_t, std::string&) override { return 0; }
    std::uint32_t GetLastError() override { return 0; }
    void SetLastError(std::uint32_t) override {}
    std::string ErrorMessage(std::uint32_t) override { return {}; }
    bool GetVersionEx(ox::OsVersionInfo&) override { return false; }
    ox::Wow64Result IsWow64Process(bool&) override { return ox::Wow64Result::Missing; }
    std::string ModuleFileName() override { return {}; }
    char PathDelimiter() override { return '/'; }
    std::string LocalAppDataFolder() override { return {}; }
    bool SetupApiAvailable() override { return true; }
    bool IsElevated() override { return false; }
    std::string AdminLauncherPath() override { return {}; }
    std::string ReadSmallFile(const std::string&, std::size_t) override { return {}; }
    bool WriteSmallFile(const std::string&, const std::string&) override { return false; }
    bool MakePrivateFolder(const std::string&) override { return false; }
    ox::LocalTime Now() override { return {}; }
    void Sleep(std::uint32_t) override {}
    std::string FormatShortDate(const ox::LocalTime&) override { return {}; }
    std::string FormatLongTime(const ox::LocalTime&) override { return {}; }
    std::string DecimalSeparator() override { return "."; }

private:
    ox::fuzz::Input& in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::fuzz::Input in(data, size);
    LyingPlatform os(in);
    const std::uint8_t drive = in.Byte() & 1;
    ox::IdentifyBlock id{};
    (void)ox::ReadIdentifyBlock(os, 1, drive, id);
    ox::SmartBlock smart{};
    (void)ox::SmartReadData(os, 1, drive, smart);
    (void)ox::SmartEnable(os, 1, drive);

    // The pure checks straight over a buffer of the input's size.
    std::vector<std::uint8_t> buffer = in.Take(2000);
    const std::uint32_t claim = static_cast<std::uint32_t>(size * 7);
    if (ox::TakeReplyBlock(buffer.data(), buffer.size(), claim, smart) &&
        (claim > buffer.size() || claim < 512))
        __builtin_trap();
    if (buffer.size() >= ox::kMiniportBufferSize) {
        if (ox::MiniportReplyUsable(buffer.data(), claim) &&
            (claim > ox::kMiniportBufferSize || claim < 556))
            __builtin_trap();
    }
    return 0;
}
