// Builders for NVMe Identify pages, health logs and the protocol-specific
// replies that carry them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/nvme.h"
#include "platform/winio.h"

namespace ox::testing_blocks {

template <typename Block, typename T>
void PutLe(Block& b, std::size_t at, T v, int bytes = sizeof(T)) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename Block>
void PutText(Block& b, std::size_t at, std::size_t len, const std::string& text) {
    for (std::size_t i = 0; i < len; ++i)
        b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

template <typename Block>
void PutCounter(Block& b, std::size_t at, Uint128 v) {
    for (int i = 0; i < 16; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// QEMU's controller as a guest sees it, with every feature the report names.
inline NvmeIdentifyBlock SampleController() {
    NvmeIdentifyBlock b{};
    PutLe(b, 0, std::uint16_t{0x1B36});
    PutText(b, 4, 20, "OXNVME0001");
    PutText(b, 24, 40, "OXWELL NVMe Example");
    PutText(b, 64, 8, "1.0");
    PutLe(b, 80, std::uint32_t{0x00010400});  // 1.4
    PutLe(b, 256, std::uint16_t{0x0003});     // security send/receive, format NVM
    PutLe(b, 266, std::uint16_t{343});        // 70 °C
    PutLe(b, 268, std::uint16_t{358});        // 85 °C
    PutLe(b, 328, std::uint32_t{0x5});        // crypto erase, overwrite
    PutLe(b, 516, std::uint32_t{256});
    PutLe(b, 520, std::uint16_t{0x000C});  // dataset management, write zeroes
    b[525] = 1;
    return b;
}

// A namespace of `blocks` sectors in format 1 (4096 bytes) of two.
inline NvmeIdentifyBlock SampleNamespace(std::uint64_t blocks) {
    NvmeIdentifyBlock b{};
    PutLe(b, 0, blocks);
    PutLe(b, 8, blocks);
    PutLe(b, 16, blocks / 2);
    b[25] = 1;  // two formats
    b[26] = 1;  // format 1 in use
    PutLe(b, 128, std::uint32_t{9u << 16});
    PutLe(b, 132, std::uint32_t{(12u << 16) | (1u << 24) | 8u});
    return b;
}

// A protocol data descriptor reply carrying `data`.
template <typename Block>
std::vector<std::uint8_t> ProtocolReply(const Block& data) {
    std::vector<std::uint8_t> v(sizeof(win::STORAGE_PROTOCOL_DATA_DESCRIPTOR) + data.size(), 0);
    win::STORAGE_PROTOCOL_DATA_DESCRIPTOR d{};
    d.Version = d.Size = sizeof d;
    d.ProtocolSpecificData.ProtocolType = win::kProtocolTypeNvme;
    d.ProtocolSpecificData.ProtocolDataOffset = sizeof(win::STORAGE_PROTOCOL_SPECIFIC_DATA);
    d.ProtocolSpecificData.ProtocolDataLength = static_cast<std::uint32_t>(data.size());
    std::memcpy(v.data(), &d, sizeof d);
    std::memcpy(v.data() + sizeof d, data.data(), data.size());
    return v;
}

}  // namespace ox::testing_blocks
