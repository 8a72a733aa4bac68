#include "platform/linux/disk_numbering.h"

#include "platform/linux/bus_detect.h"
#include "platform/linux/descriptors.h"

namespace ox::linuxio {

std::optional<DiskFingerprint> FingerprintOf(const Roots& roots, const std::string& disk) {
    const std::string dir = roots.sys + "/block/" + disk;
    auto dev = ReadAttr(dir + "/dev");
    auto numbers = dev ? ParseMajMin(*dev) : std::nullopt;
    if (!numbers) return std::nullopt;
    DiskFingerprint f;
    f.major = numbers->first;
    f.minor = numbers->second;
    f.sectors = ReadNumber(dir + "/size").value_or(0);
    if (Exists(dir + "/loop")) {
        f.backingFile = TrimAscii(ReadAttr(dir + "/loop/backing_file").value_or(""));
    } else {
        f.serial = IdentityFromSysfs(roots, disk, DetectBus(roots, disk)).serial;
    }
    return f;
}

DiskNumbering DiskNumbering::Take(const Roots& roots) {
    DiskNumbering n;
    for (std::string& name : ListPhysicalDisks(roots)) {
        // A disk that left while the list was read gets no number.
        if (auto f = FingerprintOf(roots, name)) n.entries_.push_back({std::move(name), *f});
    }
    return n;
}

const DiskNumbering::Entry* DiskNumbering::At(unsigned n) const {
    return n < entries_.size() ? &entries_[n] : nullptr;
}

int DiskNumbering::NumberOf(const std::string& disk, unsigned major, unsigned minor) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.name == disk && e.fingerprint.major == major && e.fingerprint.minor == minor)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace ox::linuxio
