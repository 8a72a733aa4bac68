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
// `error`, when given, receives the last error of a failed query.
void GetVolumeDeviceNumber(Platform& os, const std::string& driveName, TVolumeDeviceNumber& answer,
                           std::uint32_t* error = nullptr);

// Locks and dismounts every volume of disk number `diskNumber`, whose handles
// are added to `held`, then locks the drive itself (`drive`, open for
// writing): from then on nothing can claim any part of it until release.
// False when a volume could not be opened, locked or dismounted, when a
// volume's device could not be told (it may lie on the disk), or when the
// drive could not be locked (those locked before stay in `held`). Each step
// goes to the log's trace.
bool LockDiskVolumes(Platform& os, std::uint64_t diskNumber, Handle drive, RunLog& log,
                     std::vector<Handle>& held);

// Unlocks the drive, closes every handle in `held` and empties it. When no
// run took place, the file systems the lock took down are mounted again
// first; each one that could not be is logged.
void ReleaseDiskVolumes(Platform& os, Handle drive, std::vector<Handle>& held, bool runTookPlace,
                        RunLog& log);

}  // namespace ox
