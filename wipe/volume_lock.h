// Taking a drive's volumes away from the system before it is overwritten,
// and giving them back afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wipe/erase_sink.h"

namespace ox {

// Every drive root the system lists, in its order. Not cut at a fixed
// count or length: a volume left off the list would stay mounted while its
// disk is overwritten.
using DriveRootList = std::vector<std::string>;

struct TVolumeDeviceNumber {
    bool Found = false;
    std::uint32_t DeviceType = 0;
    std::uint32_t DeviceNumber = 0;
    std::uint32_t PartitionNumber = 0;
};

void GetLogicalDriveList(Platform& os, DriveRootList& list);
void GetVolumeDeviceNumber(Platform& os, const std::string& driveName, TVolumeDeviceNumber& answer);

// Locks and dismounts every volume of disk number `diskNumber`; the handles
// are added to `held`. False when one could not be opened, locked or
// dismounted (those locked before it stay in `held`). Each step goes to the
// log's trace.
bool LockDiskVolumes(Platform& os, std::uint64_t diskNumber, RunLog& log,
                     std::vector<Handle>& held);

// Closes every handle in `held` and empties it. When no run took place, the
// file systems the lock took down are mounted again first.
void ReleaseDiskVolumes(Platform& os, std::vector<Handle>& held, bool runTookPlace);

}  // namespace ox
