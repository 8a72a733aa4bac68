// Builders for IDENTIFY and SMART blocks and the replies that carry them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/identify.h"
#include "device/smart.h"

namespace ox::testing_blocks {

inline void SetWord(IdentifyBlock& b, std::size_t k, std::uint16_t v) {
    b[2 * k] = static_cast<std::uint8_t>(v & 0xFF);
    b[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
}

// An ATA text field: two characters per word, the first in the high byte,
// padded with `pad`.
inline void SetText(IdentifyBlock& b, std::size_t firstWord, std::size_t words,
                    const std::string& text, char pad = ' ') {
    for (std::size_t i = 0; i < 2 * words; ++i) {
        char c = i < text.size() ? text[i] : pad;
        b[2 * firstWord + (i ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

inline void SetLba28(IdentifyBlock& b, std::uint32_t n) {
    SetWord(b, 60, static_cast<std::uint16_t>(n & 0xFFFF));
    SetWord(b, 61, static_cast<std::uint16_t>(n >> 16));
}

inline void SetLba48(IdentifyBlock& b, std::uint64_t n) {
    for (int i = 0; i < 4; ++i) SetWord(b, 100 + i, static_cast<std::uint16_t>(n >> (16 * i)));
}

// A 500 GB drive as a typical SATA disk describes itself.
inline IdentifyBlock TypicalDrive() {
    IdentifyBlock b{};
    SetText(b, 10, 10, "WD-WCAS12345678");
    SetText(b, 23, 4, "01.01A01");
    SetText(b, 27, 20, "WDC WD5000AAKS-00V1A0");
    SetWord(b, 21, 16384);   // 8 MiB buffer
    SetWord(b, 47, 0x8010);  // 16 sectors per READ MULTIPLE
    SetWord(b, 49, (1 << 9) | (1 << 8));
    SetWord(b, 53, 1 << 2);
    SetLba28(b, 0x0FFFFFFF);
    SetWord(b, 75, 31);
    SetWord(b, 82, (1 << 0) | (1 << 1) | (1 << 10));
    SetWord(b, 83, (1 << 10) | (1 << 9));
    SetWord(b, 85, 1 << 0);
    SetWord(b, 88, 0x207F);
    SetLba48(b, 976773168);
    SetWord(b, 128, 0x0001);
    return b;
}

// A SENDCMDOUTPARAMS reply: 16-byte header, then the data.
template <typename Block>
std::vector<std::uint8_t> OutParams(const Block& data) {
    std::vector<std::uint8_t> v(16 + data.size(), 0);
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::memcpy(v.data(), &size, 4);
    std::copy(data.begin(), data.end(), v.begin() + 16);
    return v;
}

// A miniport reply: the 28-byte SRB_IO_CONTROL header with ReturnCode, then
// SENDCMDOUTPARAMS with the block.
inline std::vector<std::uint8_t> MiniportReply(const IdentifyBlock& data,
                                               std::uint32_t returnCode = 0) {
    auto out = OutParams(data);
    std::vector<std::uint8_t> v(28 + out.size(), 0);
    std::uint32_t header = 28;
    std::memcpy(v.data(), &header, 4);
    std::memcpy(v.data() + 4, "SCSIDISK", 8);
    std::memcpy(v.data() + 20, &returnCode, 4);
    std::copy(out.begin(), out.end(), v.begin() + 28);
    return v;
}

struct Attribute {
    std::uint8_t id, current, worst;
    std::uint64_t raw;
};

inline SmartBlock SmartData(const std::vector<Attribute>& attrs) {
    SmartBlock b{};
    b[0] = 0x10;
    for (std::size_t i = 0; i < attrs.size() && i < 30; ++i) {
        std::uint8_t* e = b.data() + 2 + 12 * i;
        e[0] = attrs[i].id;
        e[1] = 0x33;
        e[3] = attrs[i].current;
        e[4] = attrs[i].worst;
        for (int k = 0; k < 6; ++k) e[5 + k] = static_cast<std::uint8_t>(attrs[i].raw >> (8 * k));
    }
    return b;
}

// A threshold block: entries of id and threshold.
inline SmartBlock Thresholds(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries) {
    SmartBlock b{};
    b[0] = 0x10;
    for (std::size_t i = 0; i < entries.size() && i < 30; ++i) {
        b[2 + 12 * i] = entries[i].first;
        b[3 + 12 * i] = entries[i].second;
    }
    return b;
}

// The reply to SMART RETURN STATUS: the header, then the returned registers
// with LBA mid and high.
inline std::vector<std::uint8_t> ReturnStatusReply(std::uint8_t mid, std::uint8_t high) {
    std::vector<std::uint8_t> v(16 + 8, 0);
    v[16] = 0xDA;
    v[17] = 1;
    v[18] = 1;
    v[19] = mid;
    v[20] = high;
    v[21] = 0xA0;
    v[22] = 0x50;
    return v;
}

}  // namespace ox::testing_blocks
