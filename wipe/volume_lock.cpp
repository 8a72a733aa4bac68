#include "wipe/volume_lock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/winio.h"

namespace ox {

namespace {

constexpr std::uint32_t kRootBufferChars = 1024;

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

bool LockDiskVolumes(Platform& os, std::uint64_t diskNumber, RunLog& log,
                     std::vector<Handle>& held) {
    log.Trace("Поиск разделов...");
    DriveRootList roots;
    GetLogicalDriveList(os, roots);
    log.Trace("Готово.");
    for (const std::string& name : roots) {
        if (name.empty()) continue;
        log.Trace("Получение данных устройства...");
        TVolumeDeviceNumber n;
        GetVolumeDeviceNumber(os, name, n);
        log.Trace("Готово.");
        if (!n.Found) continue;
        log.Trace("Найденный раздел " + name + "   " +
                  "   Тип устройства: " + std::to_string(n.DeviceType) +
                  "   Номер устройства: " + std::to_string(n.DeviceNumber) +
                  "   Раздел: " + std::to_string(n.PartitionNumber));
        // Disks only: an optical drive counts on its own and may share the number.
        if (n.DeviceType != win::kFileDeviceDisk || n.DeviceNumber != diskNumber) continue;
        const std::string path = os.VolumePath(name);
        log.Trace("Блокировка " + path);
        Handle h = os.CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
        if (h == kInvalidHandle) {
            log.LogPlain("Неверный дескриптор");
            return false;
        }
        log.Trace("Дескриптор получен!");
        log.Trace("Блокировка тома...");
        std::uint32_t returned = 0;
        if (!os.DeviceIoControl(h, ioctl::kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned)) {
            // The lock may have taken some of the volume's mounts down already.
            os.RemountVolume(h);
            os.CloseHandle(h);
            return false;
        }
        log.Trace("Готово.");
        log.Trace("Демонтирование тома...");
        if (!os.DeviceIoControl(h, ioctl::kFsctlDismountVolume, nullptr, 0, nullptr, 0,
                                &returned)) {
            os.RemountVolume(h);
            os.CloseHandle(h);
            return false;
        }
        log.Trace("Готово.");
        log.Trace("Расширение ввода-вывода...");
        (void)os.DeviceIoControl(h, ioctl::kFsctlAllowExtendedDasdIo, nullptr, 0, nullptr, 0,
                                 &returned);
        log.Trace("Готово.");
        held.push_back(h);
    }
    return true;
}

void ReleaseDiskVolumes(Platform& os, std::vector<Handle>& held, bool runTookPlace) {
    for (Handle h : held) {
        if (!runTookPlace) os.RemountVolume(h);
        os.CloseHandle(h);
    }
    held.clear();
}

}  // namespace ox
