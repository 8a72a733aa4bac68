// The drive's own description: the 512-byte block of ATA IDENTIFY DEVICE,
// read through the SMART pass-through or the SCSI miniport request, and its
// decoding into a T_IDE_PASSPORT.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/records.h"
#include "platform/platform.h"

namespace ox {

inline constexpr std::size_t kIdentifyBlockSize = 512;
using IdentifyBlock = std::array<std::uint8_t, kIdentifyBlockSize>;

// The miniport request and reply share one buffer of this size; the block
// lies at kMiniportBlockOffset in the reply.
inline constexpr std::size_t kMiniportBufferSize = 572;
inline constexpr std::size_t kMiniportBlockOffset = 44;
// The SMART path's reply: the 16-byte SENDCMDOUTPARAMS header and the block.
inline constexpr std::size_t kSmartIdentifyReplySize = 528;

// driveNumber: 0 master, 1 slave. On false, block is unchanged.
bool ReadIdentifyBlock(Platform& os, Handle h, std::uint8_t driveNumber, IdentifyBlock& block);

// Whether a miniport reply of `returned` bytes (in a buffer of
// kMiniportBufferSize) holds the whole block and says success. Reads only
// the first `returned` bytes of reply.
bool MiniportReplyUsable(const std::uint8_t* reply, std::uint32_t returned);

// Any 512 bytes decode; the record is overwritten completely.
void DecodeIdentify(const IdentifyBlock& block, T_IDE_PASSPORT& passport);

// Word k of the block (little-endian).
inline std::uint16_t IdentifyWord(const IdentifyBlock& block, std::size_t k) {
    return static_cast<std::uint16_t>(block[2 * k] | (block[2 * k + 1] << 8));
}

}  // namespace ox
