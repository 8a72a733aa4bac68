// Block devices in use by the system (mounted, swap, held by device mapper or
// md) and taking a device's mounts down before it is overwritten.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/sysfs.h"

namespace ox::linuxio {

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string source;
    std::string mountOptions;  // per-mount: rw, nosuid, relatime ...
    std::string superOptions;  // the file system's own
};

// mount(2) flags and data that mount a file system again as it was.
struct MountRequest {
    unsigned long flags = 0;
    std::string data;
};
MountRequest MountRequestFor(const MountEntry& e);

std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The device paths of active swap areas (files included).
std::vector<std::string> ParseSwaps(const std::string& text);

// Device nodes in use, natural order, as /dev/NAME.
std::vector<std::string> DevicesInUse(const Roots& roots);

// The mounts of one device, deepest mount point first.
std::vector<MountEntry> MountsOf(const Roots& roots, unsigned major, unsigned minor);

// Swap, device-mapper, LVM and md members are never torn down here.
bool IsSwapOrHeld(const Roots& roots, const BlockNode& node);

}  // namespace ox::linuxio
