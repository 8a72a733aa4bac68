#include "device/smart.h"

#include <cstring>
#include <vector>

#include "platform/winio.h"

namespace ox {

namespace {

constexpr std::uint8_t kAtaSmart = 0xB0;
// The request goes without its one-byte data buffer.
constexpr std::uint32_t kRequestSize = offsetof(win::SENDCMDINPARAMS, bBuffer);

win::SENDCMDINPARAMS BuildRequest(std::uint32_t bufferSize, std::uint8_t driveNumber,
                                  const TAtaRegs& regs) {
    win::SENDCMDINPARAMS cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cBufferSize = bufferSize;
    cmd.irDriveRegs.bFeaturesReg = regs.features;
    cmd.irDriveRegs.bSectorCountReg = regs.sectorCount;
    cmd.irDriveRegs.bSectorNumberReg = regs.sectorNumber;
    cmd.irDriveRegs.bCylLowReg = regs.cylLow;
    cmd.irDriveRegs.bCylHighReg = regs.cylHigh;
    cmd.irDriveRegs.bDriveHeadReg = regs.driveHead;
    cmd.irDriveRegs.bCommandReg = regs.command;
    cmd.bDriveNumber = driveNumber;
    return cmd;
}

bool BlockRequest(Platform& os, Handle h, std::uint32_t code, std::uint8_t driveNumber,
                  const TAtaRegs& regs, SmartBlock& dest) {
    win::SENDCMDINPARAMS cmd = BuildRequest(kSmartBlockSize, driveNumber, regs);
    std::vector<std::uint8_t> reply(kSmartBlockReplySize, 0);
    std::uint32_t returned = 0;
    if (!os.DeviceIoControl(h, code, &cmd, kRequestSize, reply.data(), kSmartBlockReplySize,
                            &returned))
        return false;
    return TakeReplyBlock(reply.data(), reply.size(), returned, dest);
}

}  // namespace

TAtaRegs SmartRegs(std::uint8_t features, std::uint8_t driveNumber) {
    TAtaRegs r;
    r.features = features;
    r.sectorCount = 1;
    r.sectorNumber = 1;
    r.cylLow = 0x4F;
    r.cylHigh = 0xC2;
    r.driveHead = driveNumber ? 0xB0 : 0xA0;
    r.command = kAtaSmart;
    return r;
}

bool TakeReplyBlock(const std::uint8_t* reply, std::size_t capacity, std::uint32_t returned,
                    SmartBlock& dest) {
    if (returned < kSmartBlockSize || returned > capacity) return false;
    std::memcpy(dest.data(), reply + (returned - kSmartBlockSize), kSmartBlockSize);
    return true;
}

bool SmartSendCommand(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs) {
    win::SENDCMDINPARAMS cmd = BuildRequest(0, driveNumber, regs);
    std::vector<std::uint8_t> reply(kSmartCommandReplySize, 0);
    std::uint32_t returned = 0;
    return os.DeviceIoControl(h, ioctl::kSmartSendDriveCommand, &cmd, kRequestSize, reply.data(),
                              kSmartCommandReplySize, &returned);
}

bool SmartReceiveBlock(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs,
                       SmartBlock& dest) {
    return BlockRequest(os, h, ioctl::kSmartRcvDriveData, driveNumber, regs, dest);
}

bool SmartSendBlock(Platform& os, Handle h, std::uint8_t driveNumber, const TAtaRegs& regs,
                    SmartBlock& dest) {
    return BlockRequest(os, h, ioctl::kSmartSendDriveCommand, driveNumber, regs, dest);
}

bool SmartEnable(Platform& os, Handle h, std::uint8_t driveNumber) {
    return SmartSendCommand(os, h, driveNumber, SmartRegs(kSmartEnableFeature, driveNumber));
}

bool SmartDisable(Platform& os, Handle h, std::uint8_t driveNumber) {
    return SmartSendCommand(os, h, driveNumber, SmartRegs(kSmartDisableFeature, driveNumber));
}

bool SmartReadData(Platform& os, Handle h, std::uint8_t driveNumber, SmartBlock& dest) {
    if (SmartReceiveBlock(os, h, driveNumber, SmartRegs(kSmartReadDataFeature, driveNumber), dest))
        return true;
    return SmartSendBlock(os, h, driveNumber, SmartRegs(kSmartReadDataFeature, driveNumber), dest);
}

bool SmartReadThresholds(Platform& os, Handle h, std::uint8_t driveNumber, SmartBlock& dest) {
    const TAtaRegs regs = SmartRegs(kSmartReadThresholdsFeature, driveNumber);
    if (SmartReceiveBlock(os, h, driveNumber, regs, dest)) return true;
    return SmartSendBlock(os, h, driveNumber, regs, dest);
}

std::optional<bool> ReturnStatusFromReply(const std::uint8_t* reply, std::uint32_t returned) {
    constexpr std::size_t kHead = offsetof(win::SENDCMDOUTPARAMS, bBuffer);
    if (returned < kHead + sizeof(win::IDEREGS)) return std::nullopt;
    win::IDEREGS regs;
    std::memcpy(&regs, reply + kHead, sizeof regs);
    if (regs.bCylLowReg == 0x4F && regs.bCylHighReg == 0xC2) return true;
    if (regs.bCylLowReg == 0xF4 && regs.bCylHighReg == 0x2C) return false;
    return std::nullopt;
}

std::optional<bool> SmartReturnStatus(Platform& os, Handle h, std::uint8_t driveNumber) {
    win::SENDCMDINPARAMS cmd =
        BuildRequest(0, driveNumber, SmartRegs(kSmartReturnStatusFeature, driveNumber));
    std::vector<std::uint8_t> reply(kSmartCommandReplySize, 0);
    std::uint32_t returned = 0;
    if (!os.DeviceIoControl(h, ioctl::kSmartSendDriveCommand, &cmd, kRequestSize, reply.data(),
                            kSmartCommandReplySize, &returned) ||
        returned > reply.size())
        return std::nullopt;
    return ReturnStatusFromReply(reply.data(), returned);
}

std::vector<AtaAttribute> DecodeSmartAttributes(const SmartBlock& data,
                                                const std::optional<SmartBlock>& thresholds) {
    std::vector<AtaAttribute> out;
    for (std::size_t i = 0; i < kSmartAttributeCount; ++i) {
        const std::uint8_t* e = data.data() + kSmartFirstAttribute + i * kSmartAttributeSize;
        if (e[0] == 0) break;
        AtaAttribute a;
        a.id = e[0];
        a.flags = static_cast<std::uint16_t>(e[1] | (e[2] << 8));
        a.prefailure = (a.flags & 1) != 0;
        a.current = e[3];
        a.worst = e[4];
        for (int b = 5; b >= 0; --b) a.raw = (a.raw << 8) | e[5 + b];
        if (thresholds) {
            for (std::size_t k = 0; k < kSmartAttributeCount; ++k) {
                const std::uint8_t* t =
                    thresholds->data() + kSmartFirstAttribute + k * kSmartAttributeSize;
                if (t[0] == a.id) {
                    a.threshold = t[1];
                    break;
                }
            }
        }
        if (a.threshold && *a.threshold != 0) {
            if (a.current <= *a.threshold)
                a.whenFailed = WhenFailed::Now;
            else if (a.worst <= *a.threshold)
                a.whenFailed = WhenFailed::Past;
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace ox
