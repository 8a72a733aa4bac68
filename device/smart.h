// The three ATA SMART commands the program sends (ENABLE OPERATIONS,
// DISABLE OPERATIONS, READ DATA) through the SMART pass-through requests,
// and the layout of the SMART data block as far as the report reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace ox {

// features, sector count, sector number, cylinder low, cylinder high,
// drive/head, command.
struct TAtaRegs {
    std::uint8_t features = 0;
    std::uint8_t sectorCount = 0;
    std::uint8_t sectorNumber = 0;
    std::uint8_t cylLow = 0;
    std::uint8_t cylHigh = 0;
    std::uint8_t driveHead = 0;
    std::uint8_t command = 0;
};

inline constexpr std::size_t kSmartBlockSize = 512;
using SmartBlock = std::array<std::uint8_t, kSmartBlockSize>;

inline constexpr std::size_t kSmartAttributeCount = 30;
inline constexpr std::size_t kSmartAttributeSize = 12;
inline constexpr std::size_t kSmartFirstAttribute = 2;

// Reply buffer sizes of the requests.
inline constexpr std::uint32_t kSmartCommandReplySize = 527;
inline constexpr std::uint32_t kSmartBlockReplySize = 1039;

inline constexpr std::uint8_t kSmartEnableFeature = 0xD8;
inline constexpr std::uint8_t kSmartDisableFeature = 0xD9;
inline constexpr std::uint8_t kSmartReadDataFeature = 0xD0;

// The SMART register set with the given features for drive 0 or 1.
TAtaRegs SmartRegs(std::uint8_t features, std::uint8_t driveNumber);

bool SmartSendCommand(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs);
// On false, dest is unchanged.
bool SmartReceiveBlock(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs,
                       SmartBlock& dest);
bool SmartSendBlock(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs,
                    SmartBlock& dest);

bool SmartEnable(Platform& os, Handle h, std::uint8_t driveNumber);
bool SmartDisable(Platform& os, Handle h, std::uint8_t driveNumber);
bool SmartReadData(Platform& os, Handle h, std::uint8_t driveNumber, SmartBlock& dest);

// The block of a reply: the last 512 of the `returned` bytes, when the
// request returned at least 512 and no more than the buffer holds.
// Reads only the first `returned` bytes of reply.
bool TakeReplyBlock(const std::uint8_t* reply, std::size_t capacity, std::uint32_t returned,
                    SmartBlock& dest);

}  // namespace ox
