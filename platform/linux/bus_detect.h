// Which bus a disk sits on, read from its ancestry in sysfs, in the bus-type
// numbers of the Windows storage stack.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/sysfs.h"

namespace ox::linuxio {

namespace bus {
inline constexpr std::uint8_t kUnknown = 0;
inline constexpr std::uint8_t kScsi = 1;
inline constexpr std::uint8_t kAtapi = 2;
inline constexpr std::uint8_t kAta = 3;
inline constexpr std::uint8_t k1394 = 4;
inline constexpr std::uint8_t kFibre = 6;
inline constexpr std::uint8_t kUsb = 7;
inline constexpr std::uint8_t kIscsi = 9;
inline constexpr std::uint8_t kSas = 10;
inline constexpr std::uint8_t kSata = 11;
inline constexpr std::uint8_t kSd = 12;
inline constexpr std::uint8_t kMmc = 13;
inline constexpr std::uint8_t kVirtual = 14;
inline constexpr std::uint8_t kFileBackedVirtual = 15;
inline constexpr std::uint8_t kNvme = 17;
}  // namespace bus

struct BusInfo {
    std::uint8_t busType = bus::kUnknown;
    bool libata = false;     // an ATA disk driven by libata: takes ATA commands
    bool pata = false;       // libata on a parallel ATA channel
    int ataDevice = 0;       // libata device number on its link: 1 = slave
    int ataChannel = 0;      // 0 primary, 1 secondary (PATA controllers)
    bool scsi = false;       // reached through the SCSI layer (SG_IO understood)
    std::string usbDevice;   // sysfs folder of the USB device, when on USB
    std::string deviceDir;   // resolved <disk>/device, "" when it has none
};

BusInfo DetectBus(const Roots& roots, const std::string& disk);

}  // namespace ox::linuxio
