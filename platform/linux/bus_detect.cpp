#include "platform/linux/bus_detect.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace ox::linuxio {

namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A small decimal number of a sysfs name, or -1 (overlong or not a number).
int SmallNumber(const std::string& digits) {
    if (!AllDigits(digits) || digits.size() > 9) return -1;
    auto v = ParseDecimal(digits);
    return v ? static_cast<int>(*v) : -1;
}

// "ataN" -> N, else -1.
int AtaPortNumber(const std::string& name) {
    if (name.rfind("ata", 0) != 0) return -1;
    return SmallNumber(name.substr(3));
}

// Position of ataN among the ata ports of the same controller.
int ChannelOf(const std::string& portDir) {
    std::vector<int> ports;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(portDir).parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        int n = AtaPortNumber(it->path().filename().string());
        if (n >= 0) ports.push_back(n);
    }
    std::sort(ports.begin(), ports.end());
    int mine = AtaPortNumber(BaseName(portDir));
    auto it = std::find(ports.begin(), ports.end(), mine);
    return it == ports.end() ? 0 : static_cast<int>(it - ports.begin()) % 2;
}

// A libata link that holds the disk reads its speed in sata_spd; a parallel
// channel reads "<unknown>" (as do empty SATA ports, so only the disk's own
// link is asked).
bool IsParallelLink(const std::string& portDir, int target) {
    std::string port = BaseName(portDir).substr(3);
    std::string link = portDir + "/link" + port;
    std::string devName = "dev" + port + "." + std::to_string(target);
    auto cls = ReadAttr(link + "/" + devName + "/ata_device/" + devName + "/class");
    if (!cls || TrimAscii(*cls) != "ata") return false;  // port multiplier or not found: SATA
    auto spd = ReadAttr(link + "/ata_link/link" + port + "/sata_spd");
    return spd && TrimAscii(*spd) == "<unknown>";
}

// "H:C:T:L" -> T, else -1.
int ScsiTarget(const std::string& name) {
    int parts = 0, target = -1;
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find(':', start);
        std::string part =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int value = SmallNumber(part);
        if (value < 0) return -1;
        if (++parts == 3) target = value;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts == 4 ? target : -1;
}

}  // namespace

BusInfo DetectBus(const Roots& roots, const std::string& disk) {
    BusInfo info;
    const std::string blockDir = roots.sys + "/block/" + disk;
    info.deviceDir = Canonical(blockDir + "/device");
    if (info.deviceDir.empty()) {
        if (Exists(blockDir + "/loop")) info.busType = bus::kFileBackedVirtual;
        return info;
    }

    bool usb = false, iscsi = false, sas = false, fc = false, nvme = false, virtio = false,
         firewire = false;
    std::string mmcType, ataPort;
    int target = 0;
    const std::string devicesRoot = Canonical(roots.sys + "/devices");
    for (fs::path p = info.deviceDir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        const std::string dir = p.string();
        if (dir == devicesRoot) break;
        const std::string name = p.filename().string();
        const std::string subsystem = LinkTarget(dir + "/subsystem");
        if (int t = ScsiTarget(name); t >= 0) {
            if (!info.scsi) target = t;
            info.scsi = true;
        }
        if (AtaPortNumber(name) >= 0 && ataPort.empty()) ataPort = dir;
        if (subsystem == "usb" && info.usbDevice.empty() && Exists(dir + "/idVendor")) {
            info.usbDevice = dir;
        }
        if (subsystem == "usb") usb = true;
        if (name.rfind("session", 0) == 0 && Exists(dir + "/iscsi_session")) iscsi = true;
        if (name.rfind("end_device-", 0) == 0 || name.rfind("expander-", 0) == 0 ||
            Exists(dir + "/sas_device"))
            sas = true;
        if (name.rfind("rport-", 0) == 0) fc = true;
        if (subsystem == "nvme" || subsystem == "nvme-subsystem") nvme = true;
        if (subsystem == "mmc" && mmcType.empty())
            mmcType = TrimAscii(ReadAttr(dir + "/type").value_or("?"));
        if (subsystem == "virtio") virtio = true;
        if (subsystem == "firewire" || subsystem == "ieee1394") firewire = true;
    }

    if (usb) {
        info.busType = bus::kUsb;
    } else if (iscsi) {
        info.busType = bus::kIscsi;
    } else if (!ataPort.empty()) {
        info.libata = true;
        info.ataDevice = target;
        info.pata = IsParallelLink(ataPort, target);
        info.ataChannel = info.pata ? ChannelOf(ataPort) : 0;
        info.busType = info.pata ? bus::kAta : bus::kSata;
    } else if (sas) {
        info.busType = bus::kSas;
    } else if (fc) {
        info.busType = bus::kFibre;
    } else if (nvme) {
        info.busType = bus::kNvme;
    } else if (!mmcType.empty()) {
        info.busType = mmcType == "MMC" ? bus::kMmc : bus::kSd;
    } else if (virtio && !info.scsi) {
        // virtio-blk; virtio-scsi is a SCSI adapter and its disks SCSI disks.
        info.busType = bus::kVirtual;
    } else if (firewire) {
        info.busType = bus::k1394;
    } else if (info.scsi) {
        info.busType = bus::kScsi;
    }
    return info;
}

}  // namespace ox::linuxio
