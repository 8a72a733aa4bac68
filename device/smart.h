// The three ATA SMART commands the program sends (ENABLE OPERATIONS,
// DISABLE OPERATIONS, READ DATA) through the SMART pass-through requests,
// and the layout of the SMART data block as far as the report reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
inline constexpr std::uint8_t kSmartReadThresholdsFeature = 0xD1;
inline constexpr std::uint8_t kSmartReturnStatusFeature = 0xDA;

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

// SMART READ THRESHOLDS: the threshold block (entries of 12 bytes from
// offset 2: id, threshold).
bool SmartReadThresholds(Platform& os, Handle h, std::uint8_t driveNumber, SmartBlock& dest);

// SMART RETURN STATUS: true when no threshold is exceeded (LBA mid/high
// 4Fh/C2h), false when one is (F4h/2Ch); empty when the drive did not say.
std::optional<bool> SmartReturnStatus(Platform& os, Handle h, std::uint8_t driveNumber);
// The same judged from a SMART_SEND_DRIVE_COMMAND reply of `returned` bytes:
// the returned registers follow the 16-byte header.
std::optional<bool> ReturnStatusFromReply(const std::uint8_t* reply, std::uint32_t returned);

enum class WhenFailed { Never, Now, Past };

struct AtaAttribute {
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint8_t current = 0, worst = 0;
    std::uint64_t raw = 0;                  // 48 bits
    std::optional<std::uint8_t> threshold;  // empty without a threshold block entry
    bool prefailure = false;                // flag bit 0; else old age
    WhenFailed whenFailed = WhenFailed::Never;
};

// The entries up to the first id 0 (at most 30), each with its threshold
// from the threshold block, matched by id. Threshold 0 never fails; else
// current <= threshold fails now, and worst <= threshold failed in the past.
std::vector<AtaAttribute> DecodeSmartAttributes(const SmartBlock& data,
                                                const std::optional<SmartBlock>& thresholds);

// The block of a reply: the last 512 of the `returned` bytes, when the
// request returned at least 512 and no more than the buffer holds.
// Reads only the first `returned` bytes of reply.
bool TakeReplyBlock(const std::uint8_t* reply, std::size_t capacity, std::uint32_t returned,
                    SmartBlock& dest);

}  // namespace ox
