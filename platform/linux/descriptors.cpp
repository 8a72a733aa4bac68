#include "platform/linux/descriptors.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/winio.h"

namespace ox::linuxio {

namespace {

constexpr std::size_t kMaxText = 255;

// Keeps a drive's text inside the descriptor's conventions: no NUL inside.
std::string Clean(std::string s) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

}  // namespace

std::vector<std::uint8_t> BuildAdapterDescriptor(const AdapterLimits& a) {
    win::STORAGE_ADAPTER_DESCRIPTOR d{};
    d.Version = sizeof d;
    d.Size = sizeof d;
    d.MaximumTransferLength = a.maxTransferBytes;
    d.MaximumPhysicalPages = a.maxPhysicalPages;
    d.AlignmentMask = a.alignmentMask;
    d.CommandQueueing = a.commandQueueing ? 1 : 0;
    d.AcceleratedTransfer = 1;
    d.BusType = a.busType;
    std::vector<std::uint8_t> out(sizeof d);
    std::memcpy(out.data(), &d, sizeof d);
    return out;
}

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceIdentity& id) {
    win::STORAGE_DEVICE_DESCRIPTOR d{};
    std::vector<std::uint8_t> out(sizeof d);
    auto append = [&out](const std::string& raw) -> std::uint32_t {
        std::string s = Clean(raw);
        if (s.empty()) return 0;
        auto offset = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        return offset;
    };
    d.VendorIdOffset = append(id.vendor);
    d.ProductIdOffset = append(id.product);
    d.ProductRevisionOffset = append(id.revision);
    d.SerialNumberOffset = append(id.serial);
    d.Version = sizeof d;
    d.Size = static_cast<std::uint32_t>(out.size());
    d.DeviceType = id.deviceType;
    d.RemovableMedia = id.removable ? 1 : 0;
    d.CommandQueueing = id.commandQueueing ? 1 : 0;
    d.BusType = id.busType;
    std::memcpy(out.data(), &d, sizeof d);
    return out;
}

std::string AtaString(const std::uint8_t* block, std::size_t len, int firstWord, int words) {
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        std::size_t at = static_cast<std::size_t>(w) * 2;
        if (at + 1 >= len) break;
        s.push_back(static_cast<char>(block[at + 1]));
        s.push_back(static_cast<char>(block[at]));
    }
    return TrimAscii(s);
}

bool ApplyAtaIdentify(DeviceIdentity& id, const std::uint8_t* block, std::size_t len) {
    if (len < 512) return false;
    std::string model = AtaString(block, len, 27, 20);
    if (model.empty()) return false;
    id.vendor.clear();
    id.product = model;
    id.revision = AtaString(block, len, 23, 4);
    id.serial = AtaString(block, len, 10, 10);
    return true;
}

std::string SerialFromVpd80(const std::string& page) {
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
    std::size_t n =
        (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    n = std::min(n, page.size() - 4);
    std::string s = page.substr(4, n);
    auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return TrimAscii(s);
}

namespace {

std::string Attr(const std::string& path) { return ReadAttr(path).value_or(""); }

void AtaFromSysfs(DeviceIdentity& id, const std::string& dev) {
    // libata answers VPD page 0x89 with the IDENTIFY block from byte 60.
    if (auto pg89 = ReadFile(dev + "/vpd_pg89"); pg89 && pg89->size() >= 60 + 512) {
        if (ApplyAtaIdentify(id, reinterpret_cast<const std::uint8_t*>(pg89->data()) + 60, 512))
            return;
    }
    id.vendor.clear();
    // "t10.ATA     " + 40-character model + serial.
    const std::string prefix = "t10.ATA     ";
    if (auto wwid = ReadAttr(dev + "/wwid"); wwid && wwid->rfind(prefix, 0) == 0) {
        std::string rest = wwid->substr(prefix.size());
        id.product = TrimAscii(rest.substr(0, std::min<std::size_t>(40, rest.size())));
        id.serial = rest.size() > 40 ? TrimAscii(rest.substr(40)) : std::string();
        return;
    }
    id.product = TrimAscii(Attr(dev + "/model"));
}

}  // namespace

DeviceIdentity IdentityFromSysfs(const Roots& roots, const std::string& disk, const BusInfo& bus) {
    DeviceIdentity id;
    const std::string block = roots.sys + "/block/" + disk;
    const std::string& dev = bus.deviceDir;
    id.busType = bus.busType;
    id.removable = ReadNumber(block + "/removable").value_or(0) != 0;

    if (dev.empty()) {
        // No device link (zvol, nbd, dm ...): nothing to read but the disk's own folder.
        if (bus.busType == bus::kFileBackedVirtual) {
            id.vendor = "Linux";
            id.product = "Loop Device";
        }
        return id;
    }
    if (bus.libata) {
        AtaFromSysfs(id, dev);
        id.revision = id.revision.empty() ? TrimAscii(Attr(dev + "/rev")) : id.revision;
    } else if (bus.scsi) {
        id.vendor = Attr(dev + "/vendor");
        id.product = Attr(dev + "/model");
        id.revision = Attr(dev + "/rev");
        if (auto pg80 = ReadFile(dev + "/vpd_pg80")) id.serial = SerialFromVpd80(*pg80);
        // usb-storage has no page 0x80; Windows reports the USB serial string.
        if (id.serial.empty() && !bus.usbDevice.empty())
            id.serial = TrimAscii(Attr(bus.usbDevice + "/serial"));
        id.deviceType = static_cast<std::uint8_t>(ReadNumber(dev + "/type").value_or(0));
    } else if (bus.busType == bus::kNvme) {
        id.product = TrimAscii(Attr(dev + "/model"));
        id.revision = TrimAscii(Attr(dev + "/firmware_rev"));
        id.serial = TrimAscii(Attr(dev + "/serial"));
    } else if (bus.busType == bus::kSd || bus.busType == bus::kMmc) {
        id.product = TrimAscii(Attr(dev + "/name"));
        id.revision = TrimAscii(Attr(dev + "/fwrev"));
        id.serial = TrimAscii(Attr(dev + "/serial"));
    } else if (bus.busType == bus::kVirtual) {
        // What the Windows virtio block driver reports for itself.
        id.vendor = "Red Hat";
        id.product = "VirtIO";
        id.revision = "0001";
        id.serial = TrimAscii(Attr(block + "/serial"));
    } else {
        id.vendor = Attr(dev + "/vendor");
        id.product = Attr(dev + "/model");
    }
    if (auto depth = ReadNumber(dev + "/queue_depth")) id.commandQueueing = *depth > 1;
    return id;
}

AdapterLimits AdapterFromSysfs(const Roots& roots, const std::string& disk, const BusInfo& bus) {
    AdapterLimits a;
    const std::string queue = roots.sys + "/block/" + disk + "/queue";
    a.busType = bus.busType;
    if (auto kb = ReadNumber(queue + "/max_hw_sectors_kb")) {
        unsigned long long bytes = *kb > std::numeric_limits<std::uint32_t>::max() / 1024ull
                                       ? std::numeric_limits<std::uint32_t>::max()
                                       : *kb * 1024ull;
        a.maxTransferBytes = static_cast<std::uint32_t>(bytes);
    }
    if (auto segs = ReadNumber(queue + "/max_segments"))
        a.maxPhysicalPages =
            static_cast<std::uint32_t>(std::min<unsigned long long>(*segs, 0xFFFFFFFFull));
    if (auto align = ReadNumber(queue + "/dma_alignment"))
        a.alignmentMask =
            static_cast<std::uint32_t>(std::min<unsigned long long>(*align, 0xFFFFFFFFull));
    if (!bus.deviceDir.empty()) {
        if (auto depth = ReadNumber(bus.deviceDir + "/queue_depth")) a.commandQueueing = *depth > 1;
    }
    return a;
}

}  // namespace ox::linuxio
