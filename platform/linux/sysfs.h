// Reading the kernel's block-device tree: attributes, the list of whole disks
// in drive-number order, and the disk/partition a device node stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ox::linuxio {

// Where the tree, the device nodes and proc live. The programs use the
// defaults; tests pass a fake tree in a temporary folder to the backend's
// constructor. Nothing in the environment changes them.
struct Roots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

// The whole file up to limit bytes (a longer one counts as unreadable), or
// nothing when it cannot be read. Binary-safe; never blocks on a FIFO.
std::optional<std::string> ReadFile(const std::string& path, std::size_t limit = 1 << 16);
// A text attribute without its trailing line break.
std::optional<std::string> ReadAttr(const std::string& path);
// A decimal attribute (blanks around it allowed).
std::optional<unsigned long long> ReadNumber(const std::string& path);
// Checked parsing: only digits, no sign, no overflow.
std::optional<unsigned long long> ParseDecimal(std::string_view text);
// "MAJ:MIN" (blanks around it allowed), each part within 32 bits.
std::optional<std::pair<unsigned, unsigned>> ParseMajMin(std::string_view text);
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
// The numbered disks in drive-number order, as the tree lists them now.
std::vector<std::string> ListPhysicalDisks(const Roots& roots);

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
