// The NVMe Identify decoders over any page, the details lines of the result,
// the erase methods and commands drawn from it, the Sanitize Status log, and
// the protocol reply reader over any reply.
#include <cstring>
#include <string>
#include <vector>

#include "device/drive_erase.h"
#include "device/nvme.h"
#include "report/nvme_report.h"
#include "text/text.h"

namespace {

// No control character reaches a line: C0, DEL, C1 (C2 80..9F in UTF-8).
void CheckLine(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
        if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(line[i + 1]) <= 0x9F)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::NvmeIdentifyBlock page{};
    std::memcpy(page.data(), data, std::min(size, page.size()));
    const ox::NvmeController c = ox::DecodeNvmeController(page);
    const ox::NvmeNamespace ns = ox::DecodeNvmeNamespace(page);
    if (ns.formats.empty() || ns.formats.size() > 64) __builtin_trap();
    if (ns.capacityBytes != static_cast<ox::Uint128>(ns.sizeBlocks) * ns.logicalSectorSize)
        __builtin_trap();
    std::size_t lines = 0;
    ox::WriteNvmeDetailsBody(c, ns, ".", [&](const std::string& line) {
        CheckLine(line);
        ++lines;
    });
    // Up to 64 LBA formats listed, each on a line of its own.
    if (lines < 20 || lines > 100) __builtin_trap();

    // Methods the page offers: the overwrite never among them, each at most once.
    const std::vector<ox::EraseMethod> methods = ox::NvmeEraseMethods(c);
    for (std::size_t i = 0; i < methods.size(); ++i) {
        if (!ox::IsDriveMethod(methods[i])) __builtin_trap();
        for (std::size_t j = 0; j < i; ++j)
            if (methods[j] == methods[i]) __builtin_trap();
        if (ox::IsSanitize(methods[i])) (void)ox::SanitizeCommand(methods[i], c);
    }
    (void)ox::FormatNvmCommand(ns, false, ns.capacityBytes);
    ox::NvmeSanitizeBlock log{};
    std::memcpy(log.data(), data, std::min(size, log.size()));
    if (ox::DecodeSanitizeStatus(log).state > 7) __builtin_trap();

    // The same bytes as a protocol data descriptor reply of every length.
    ox::NvmeHealthBlock dest{};
    const auto returned = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1 << 16));
    (void)ox::TakeProtocolData(data, returned, dest.data(), dest.size());
    return 0;
}
