// The SMART table over any block, and the whole report over any replies on
// every bus, with its SMART requests answered by the input.
#include <cstring>
#include <string>

#include "fakes/fake_platform.h"
#include "fuzz_input.h"
#include "platform/winio.h"
#include "report/smart_report.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::SmartBlock block{};
    std::memcpy(block.data(), data, std::min(size, block.size()));
    std::size_t rows = 0;
    ox::WriteSmartTable(block, [&](const std::string& line) {
        ++rows;
        // Header 85, separator 88, rows 73 plus at most 17 of the temperature note.
        if (ox::Utf8Length(line) > 90) __builtin_trap();
    });
    if (rows < 3 || rows > 33) __builtin_trap();

    ox::fuzz::Input in(data, size);
    ox::fake::FakePlatform os;
    ox::fake::Device& d = os.AddDrive(0, "/dev/fuzz0");
    auto reply = [&] {
        std::uint8_t flags = in.Byte();
        return ox::fake::Reply{(flags & 1) == 0, ox::err::kIoDevice, in.Piece(1100)};
    };
    for (std::uint32_t code : {ox::ioctl::kSmartGetVersion, ox::ioctl::kSmartRcvDriveData,
                               ox::ioctl::kSmartSendDriveCommand, ox::ioctl::kScsiMiniport})
        d.replies[code] = {reply(), reply(), reply()};
    ox::DeviceTableT table;
    table[1].DevicePath = "/dev/fuzz0";
    table[1].IdentifyData.Model = "FUZZ";
    table[1].IdentifyData.LBA = 1000;
    table[1].IdentifyData.BusType = in.Byte() & 1 ? ox::bus::kAta : in.Byte();
    table[1].IdentifyData.IsIDESlave = in.Byte() & 1;
    ox::Handle h = os.CreateFile("/dev/fuzz0", ox::kGenericRead | ox::kGenericWrite, 0);
    std::size_t lines = 0;
    ox::WriteSmartReport(os, h, table, 1, [&](const std::string&) { ++lines; });
    if (lines < 6) __builtin_trap();
    return 0;
}
