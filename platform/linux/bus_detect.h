// Which bus a disk sits on, read from its ancestry in sysfs, in the bus-type
// numbers of the Windows storage stack.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/sysfs.h"
#include "platform/winio.h"

namespace ox::linuxio {

namespace bus = win::bus;

struct BusInfo {
    std::uint8_t busType = bus::kUnknown;
    bool libata = false;    // an ATA disk driven by libata: takes ATA commands
    bool pata = false;      // libata on a parallel ATA channel
    int ataDevice = 0;      // libata device number on its link: 1 = slave
    int ataChannel = 0;     // 0 primary, 1 secondary (PATA controllers)
    bool scsi = false;      // reached through the SCSI layer (SG_IO understood)
    std::string usbDevice;  // sysfs folder of the USB device, when on USB
    std::string deviceDir;  // resolved <disk>/device, "" when it has none
};

BusInfo DetectBus(const Roots& roots, const std::string& disk);

}  // namespace ox::linuxio
