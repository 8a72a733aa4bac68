// Drive numbers for the life of the backend: one snapshot of the disks, taken
// on first use, and what each disk looked like then, so that a number never
// names another disk later in the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/sysfs.h"

namespace ox::linuxio {

// What tells one disk from another that answers at the same node later.
struct DiskFingerprint {
    unsigned major = 0, minor = 0;
    std::uint64_t sectors = 0;  // length in 512-byte units, as sysfs counts it
    std::string serial;         // "" when the disk has none
    std::string backingFile;    // loop devices: the file behind them
    bool operator==(const DiskFingerprint&) const = default;
};

// The disk /sys/block/<disk> as it is now; nothing when it is gone.
std::optional<DiskFingerprint> FingerprintOf(const Roots& roots, const std::string& disk);

class DiskNumbering {
public:
    struct Entry {
        std::string name;  // kernel name (sdb)
        DiskFingerprint fingerprint;
    };

    DiskNumbering() = default;
    // Lists and numbers the disks present now.
    static DiskNumbering Take(const Roots& roots);

    std::size_t Count() const { return entries_.size(); }
    // Entry of drive n, nullptr beyond the snapshot.
    const Entry* At(unsigned n) const;
    // The number of the disk with this kernel name and device number, or -1
    // (added later, or another disk now under an old name).
    int NumberOf(const std::string& disk, unsigned major, unsigned minor) const;

private:
    std::vector<Entry> entries_;
};

}  // namespace ox::linuxio
