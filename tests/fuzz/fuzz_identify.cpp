// DecodeIdentify over any 512 bytes, and the details lines of the result.
#include <cstring>
#include <string>

#include "device/identify.h"
#include "report/details_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::IdentifyBlock block{};
    std::memcpy(block.data(), data, std::min(size, block.size()));
    ox::T_IDE_PASSPORT p;
    ox::DecodeIdentify(block, p);
    if (p.lba48support && p.lba48sectors <= p.lba28sectors) __builtin_trap();
    if (p.lbasectors < 0 || p.sectorsize < 512) __builtin_trap();
    std::size_t lines = 0;
    ox::WriteDetailsBody(p, size > 512 && (data[512] & 1) ? "," : ".",
                         [&](const std::string&) { ++lines; });
    if (lines < 23 || lines > 32) __builtin_trap();
    return 0;
}
