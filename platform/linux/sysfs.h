// Reading the kernel's block-device tree: attributes, the list of whole disks
// in drive-number order, and the disk/partition a device node stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ox::linuxio {

// Where the tree, the device nodes and proc live; overridable so tests can
// build a fake tree in a temporary folder.
struct Roots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

// The defaults, overridden by OXWELL_SYSFS_ROOT, OXWELL_DEV_ROOT, OXWELL_PROC_ROOT.
Roots RootsFromEnvironment();

// Whole file, or nothing when it cannot be read. Binary-safe.
std::optional<std::string> ReadFile(const std::string& path);
// A text attribute without its trailing line break.
std::optional<std::string> ReadAttr(const std::string& path);
// A decimal attribute.
std::optional<unsigned long long> ReadNumber(const std::string& path);
bool Exists(const std::string& path);
// Final component of the resolved symbolic link, "" when not a link.
std::string LinkTarget(const std::string& path);
std::string Canonical(const std::string& path);  // "" when it does not resolve
std::string BaseName(const std::string& path);
std::string TrimAscii(const std::string& s);  // blanks and control characters

// Drive-number order: sd, nvme, vd, mmcblk, hd, other disks, then loop;
// within a family natural order (sdz < sdaa, nvme0n2 < nvme0n10).
bool DiskOrderLess(const std::string& a, const std::string& b);

// Whether /sys/block/<name> is a whole disk that gets a drive number.
bool IsNumberedDisk(const Roots& roots, const std::string& name);
// The numbered disks, index = drive number.
std::vector<std::string> ListPhysicalDisks(const Roots& roots);
// Index of a disk in ListPhysicalDisks, or -1.
int DriveNumberOf(const Roots& roots, const std::string& disk);

struct BlockNode {
    std::string name;        // kernel name of the node itself (sdb1)
    std::string disk;        // its whole disk (sdb)
    std::string sysDir;      // resolved sysfs folder of the node
    unsigned partition = 0;  // 0 for a whole disk
};

// What a device node (/dev/sdb1, a by-id link, ...) stands for: by its device
// number when it is a block node, else by its name.
std::optional<BlockNode> ResolveBlockNode(const Roots& roots, const std::string& devPath);
// The same for a MAJ:MIN pair.
std::optional<BlockNode> ResolveDevNumber(const Roots& roots, unsigned major, unsigned minor);

}  // namespace ox::linuxio
