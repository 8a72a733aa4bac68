// Taking the chosen drive's volumes away from the system before it is
// overwritten, and giving them back afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/context.h"

namespace ox {

inline constexpr std::size_t kDriveRootEntries = 128;
using DriveRootList = std::array<std::string, kDriveRootEntries>;

struct TVolumeDeviceNumber {
    bool Found = false;
    std::uint32_t DeviceType = 0;
    std::uint32_t DeviceNumber = 0;
    std::uint32_t PartitionNumber = 0;
};

void GetLogicalDriveList(Platform& os, DriveRootList& list);
void GetVolumeDeviceNumber(Platform& os, const std::string& driveName, TVolumeDeviceNumber& answer);

// Locks and dismounts every volume of disk number `diskNumber`; the handles
// go to LockedVolumeHandles. False when one could not be opened, locked or
// dismounted (those locked before it stay in the list).
bool LockDiskVolumes(Context& ctx, std::uint64_t diskNumber);

// Closes every handle in LockedVolumeHandles. When no run took place, the
// file systems the lock took down are mounted again first.
void ReleaseDiskVolumes(Context& ctx, bool runTookPlace);

}  // namespace ox
