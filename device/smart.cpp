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

}  // namespace ox
