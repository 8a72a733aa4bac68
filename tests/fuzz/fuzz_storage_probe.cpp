// The storage probe over any replies: geometry, length, adapter and device
// descriptors of any length and content, and the slave query.
#include <string>

#include "device/storage_probe.h"
#include "fakes/fake_platform.h"
#include "fuzz_input.h"
#include "platform/winio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::fuzz::Input in(data, size);
    ox::fake::FakePlatform os;
    ox::fake::Device& d = os.AddDrive(0, "/dev/fuzz0");
    auto reply = [&](std::size_t max) {
        std::uint8_t flags = in.Byte();
        return ox::fake::Reply{(flags & 1) == 0, (flags & 2) ? ox::err::kIoDevice : 0u,
                               in.Piece(max)};
    };
    d.replies[ox::ioctl::kDiskGetDriveGeometry] = {reply(64)};
    d.replies[ox::ioctl::kDiskGetLengthInfo] = {reply(64)};
    ox::fake::Reply adapter = reply(600);
    d.replies[ox::ioctl::kStorageQueryProperty] = {adapter, reply(1200)};
    d.replies[ox::ioctl::kSmartGetVersion] = {reply(64)};
    d.replies[ox::ioctl::kScsiGetInquiryData] = {reply(600)};
    ox::Handle h = os.CreateFile("/dev/fuzz0", ox::kGenericRead, 3);
    ox::TIdentifyDeviceData record;
    ox::ProbeDevice(
        os, h, record, [](const std::string&) {}, [](const std::string&) {});
    if (record.SectorSize != 0 && record.SectorSize < 512) __builtin_trap();
    if (record.MaximumSectorsTransfer > 250 || record.IsIDESlave > 1) __builtin_trap();
    ox::DecodeHexSerial(
        std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 40)));
    return 0;
}
