#include "wipe/volume_lock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/log_channels.h"
#include "platform/winio.h"

namespace ox {

namespace {

constexpr std::uint32_t kRootBufferChars = 1024;

void LogDebugOnly(Context& ctx, const std::string& text) {
    if (ctx.st.DebugMode) LogBenchMark(ctx, text);
}

}  // namespace

void GetLogicalDriveList(Platform& os, DriveRootList& list) {
    list.clear();
    std::string buffer;
    std::uint32_t capacity = kRootBufferChars;
    std::uint32_t length = os.GetLogicalDriveStrings(capacity, buffer);
    // A longer list is asked for again at the size the system needs.
    for (int attempt = 0; attempt < 4 && length >= capacity; ++attempt) {
        capacity = length + 1;
        length = os.GetLogicalDriveStrings(capacity, buffer);
    }
    if (length == 0 || length >= capacity) return;
    if (buffer.size() < length) buffer.resize(length, '\0');
    std::size_t pos = 0;
    while (pos < length && buffer[pos] != '\0') {
        std::size_t end = buffer.find('\0', pos);
        if (end == std::string::npos || end > length) end = length;
        std::string entry = buffer.substr(pos, end - pos);
        pos = end + 1;
        if (!entry.empty() && entry.back() == '\\') entry.pop_back();
        list.push_back(std::move(entry));
    }
}

void GetVolumeDeviceNumber(Platform& os, const std::string& driveName,
                           TVolumeDeviceNumber& answer) {
    answer = TVolumeDeviceNumber{};
    Handle h = os.CreateFile(os.VolumePath(driveName), 0, kFileShareRead | kFileShareWrite);
    if (h == kInvalidHandle) return;
    std::vector<std::uint8_t> out(1024, 0);
    std::uint32_t returned = 0;
    if (os.DeviceIoControl(h, ioctl::kStorageGetDeviceNumber, nullptr, 0, out.data(),
                           static_cast<std::uint32_t>(out.size()), &returned)) {
        win::STORAGE_DEVICE_NUMBER n{};
        std::memcpy(&n, out.data(), sizeof n);
        answer.DeviceType = n.DeviceType;
        answer.DeviceNumber = n.DeviceNumber;
        answer.PartitionNumber = n.PartitionNumber;
        answer.Found = true;
    }
    os.CloseHandle(h);
}

bool LockDiskVolumes(Context& ctx, std::uint64_t diskNumber) {
    Platform& os = ctx.os;
    LogDebugOnly(ctx, "Поиск разделов...");
    DriveRootList roots;
    GetLogicalDriveList(os, roots);
    LogDebugOnly(ctx, "Готово.");
    for (const std::string& name : roots) {
        if (name.empty()) continue;
        LogDebugOnly(ctx, "Получение данных устройства...");
        TVolumeDeviceNumber n;
        GetVolumeDeviceNumber(os, name, n);
        LogDebugOnly(ctx, "Готово.");
        if (!n.Found) continue;
        LogDebugOnly(ctx, "Найденный раздел " + name + "   " +
                              "   Тип устройства: " + std::to_string(n.DeviceType) +
                              "   Номер устройства: " + std::to_string(n.DeviceNumber) +
                              "   Раздел: " + std::to_string(n.PartitionNumber));
        // Disks only: an optical drive counts on its own and may share the number.
        if (n.DeviceType != win::kFileDeviceDisk || n.DeviceNumber != diskNumber) continue;
        const std::string path = os.VolumePath(name);
        LogDebugOnly(ctx, "Блокировка " + path);
        Handle h = os.CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
        if (h == kInvalidHandle) {
            ctx.ui.AppendLine(Pane::BenchMark, "Неверный дескриптор");
            return false;
        }
        LogDebugOnly(ctx, "Дескриптор получен!");
        LogDebugOnly(ctx, "Блокировка тома...");
        std::uint32_t returned = 0;
        if (!os.DeviceIoControl(h, ioctl::kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned)) {
            // The lock may have taken some of the volume's mounts down already.
            os.RemountVolume(h);
            os.CloseHandle(h);
            return false;
        }
        LogDebugOnly(ctx, "Готово.");
        LogDebugOnly(ctx, "Демонтирование тома...");
        if (!os.DeviceIoControl(h, ioctl::kFsctlDismountVolume, nullptr, 0, nullptr, 0,
                                &returned)) {
            os.RemountVolume(h);
            os.CloseHandle(h);
            return false;
        }
        LogDebugOnly(ctx, "Готово.");
        LogDebugOnly(ctx, "Расширение ввода-вывода...");
        (void)os.DeviceIoControl(h, ioctl::kFsctlAllowExtendedDasdIo, nullptr, 0, nullptr, 0,
                                 &returned);
        LogDebugOnly(ctx, "Готово.");
        ctx.st.LockedVolumeHandles.push_back(h);
    }
    return true;
}

void ReleaseDiskVolumes(Context& ctx, bool runTookPlace) {
    for (Handle h : ctx.st.LockedVolumeHandles) {
        if (!runTookPlace) ctx.os.RemountVolume(h);
        ctx.os.CloseHandle(h);
    }
    ctx.st.LockedVolumeHandles.clear();
}

}  // namespace ox
