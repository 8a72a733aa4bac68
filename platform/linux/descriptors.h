// The adapter and device property replies, built as the Windows storage stack
// lays them out, from what sysfs and the drive itself say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/bus_detect.h"
#include "platform/linux/sysfs.h"

namespace ox::linuxio {

struct DeviceIdentity {
    std::string vendor, product, revision, serial;
    bool removable = false;
    std::uint8_t busType = bus::kUnknown;
    std::uint8_t deviceType = 0;  // SCSI peripheral device type (0 disk, 5 optical)
    bool commandQueueing = false;
};

struct AdapterLimits {
    std::uint8_t busType = bus::kUnknown;
    std::uint32_t maxTransferBytes = 0;
    std::uint32_t maxPhysicalPages = 0;
    std::uint32_t alignmentMask = 0;
    bool commandQueueing = false;
};

std::vector<std::uint8_t> BuildAdapterDescriptor(const AdapterLimits& a);
// Header, then the non-empty strings NUL-terminated; empty strings get offset 0.
std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceIdentity& id);

// An ATA text field: words [firstWord, firstWord+words) with each word's bytes
// swapped, trimmed. Reads nothing beyond len.
std::string AtaString(const std::uint8_t* block, std::size_t len, int firstWord, int words);
// Product, revision and serial from a 512-byte IDENTIFY block, vendor cleared.
// False (identity untouched) when the block is short or has no model.
bool ApplyAtaIdentify(DeviceIdentity& id, const std::uint8_t* block, std::size_t len);
// The unit serial number of a VPD page 0x80 as read from sysfs.
std::string SerialFromVpd80(const std::string& page);

// Everything sysfs knows; for libata disks the IDENTIFY copy in VPD page 0x89
// or the t10 wwid stand in for the drive's own IDENTIFY.
DeviceIdentity IdentityFromSysfs(const Roots& roots, const std::string& disk, const BusInfo& bus);
AdapterLimits AdapterFromSysfs(const Roots& roots, const std::string& disk, const BusInfo& bus);

}  // namespace ox::linuxio
