#include "device/identify.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/winio.h"
#include "text/text.h"

namespace ox {

namespace {

constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;
constexpr std::uint32_t kMiniportTimeoutSeconds = 120;
constexpr std::size_t kOutHeader = offsetof(win::SENDCMDOUTPARAMS, bBuffer);

void FillIdentifyCommand(win::SENDCMDINPARAMS& cmd, std::uint8_t driveNumber,
                         std::uint8_t requestDriveNumber) {
    cmd.cBufferSize = kIdentifyBlockSize;
    cmd.irDriveRegs.bFeaturesReg = 0;
    cmd.irDriveRegs.bSectorCountReg = 1;
    cmd.irDriveRegs.bSectorNumberReg = 1;
    cmd.irDriveRegs.bCylLowReg = 0;
    cmd.irDriveRegs.bCylHighReg = 0;
    cmd.irDriveRegs.bDriveHeadReg = driveNumber ? 0xB0 : 0xA0;
    cmd.irDriveRegs.bCommandReg = kAtaIdentifyDevice;
    cmd.bDriveNumber = requestDriveNumber;
}

bool ReadBySmartPath(Platform& os, Handle h, std::uint8_t driveNumber, IdentifyBlock& block) {
    // The gate's reply is not examined; the request asks for 28 bytes.
    std::uint8_t version[28] = {};
    std::uint32_t returned = 0;
    if (!os.DeviceIoControl(h, ioctl::kSmartGetVersion, nullptr, 0, version, sizeof version,
                            &returned))
        return false;

    win::SENDCMDINPARAMS cmd;
    std::memset(&cmd, 0, sizeof cmd);
    // This request carries drive number 0 whatever the position; the
    // drive/head register says master or slave.
    FillIdentifyCommand(cmd, driveNumber, 0);
    std::uint8_t reply[kSmartIdentifyReplySize] = {};
    returned = 0;
    if (!os.DeviceIoControl(h, ioctl::kSmartRcvDriveData, &cmd, sizeof cmd, reply, sizeof reply,
                            &returned))
        return false;
    // A reply that stops short of the block carries no IDENTIFY data: the
    // zeros of the buffer must not pass for it.
    if (returned < sizeof reply) return false;
    std::memcpy(block.data(), reply + kOutHeader, kIdentifyBlockSize);
    return true;
}

bool ReadByMiniport(Platform& os, Handle h, std::uint8_t driveNumber, IdentifyBlock& block) {
    std::uint8_t buffer[kMiniportBufferSize] = {};
    win::SRB_IO_CONTROL srb;
    std::memset(&srb, 0, sizeof srb);
    srb.HeaderLength = sizeof srb;
    std::memcpy(srb.Signature, "SCSIDISK", 8);
    srb.Timeout = kMiniportTimeoutSeconds;
    srb.ControlCode = ioctl::kScsiMiniportIdentify;
    srb.ReturnCode = 0;
    srb.Length = kMiniportBufferSize - sizeof srb;
    std::memcpy(buffer, &srb, sizeof srb);
    win::SENDCMDINPARAMS cmd;
    std::memset(&cmd, 0, sizeof cmd);
    FillIdentifyCommand(cmd, driveNumber, driveNumber ? 1 : 0);
    std::memcpy(buffer + sizeof srb, &cmd, sizeof cmd);

    std::uint32_t returned = 0;
    if (!os.DeviceIoControl(h, ioctl::kScsiMiniport, buffer, sizeof buffer, buffer, sizeof buffer,
                            &returned))
        return false;
    if (!MiniportReplyUsable(buffer, returned)) return false;
    std::memcpy(block.data(), buffer + kMiniportBlockOffset, kIdentifyBlockSize);
    return true;
}

// ATA text: two characters per word, the first in the high byte.
std::string AtaText(const IdentifyBlock& block, std::size_t firstWord, std::size_t lastWord) {
    std::string bytes;
    for (std::size_t w = firstWord; w <= lastWord; ++w) {
        bytes.push_back(static_cast<char>(block[2 * w + 1]));
        bytes.push_back(static_cast<char>(block[2 * w]));
    }
    return DeviceText(bytes);
}

bool Bit(std::uint16_t word, unsigned bit) { return (word >> bit) & 1u; }

// Number of the highest set bit among `bits` bits from `from`; 0 when none.
std::uint8_t HighestBit(std::uint16_t word, unsigned from, unsigned bits) {
    std::uint8_t n = 0;
    for (unsigned b = 0; b < bits; ++b)
        if (Bit(word, from + b)) n = static_cast<std::uint8_t>(b);
    return n;
}

}  // namespace

bool MiniportReplyUsable(const std::uint8_t* reply, std::uint32_t returned) {
    if (returned < kMiniportBlockOffset + kIdentifyBlockSize || returned > kMiniportBufferSize)
        return false;
    win::SRB_IO_CONTROL srb;
    std::memcpy(&srb, reply, sizeof srb);
    return srb.ReturnCode == 0;
}

bool ReadIdentifyBlock(Platform& os, Handle h, std::uint8_t driveNumber, IdentifyBlock& block) {
    if (ReadBySmartPath(os, h, driveNumber, block)) return true;
    return ReadByMiniport(os, h, driveNumber, block);
}

void DecodeIdentify(const IdentifyBlock& block, T_IDE_PASSPORT& p) {
    p = T_IDE_PASSPORT{};
    auto w = [&](std::size_t k) { return IdentifyWord(block, k); };

    p.sn = AtaText(block, 10, 19);
    p.fw = AtaText(block, 23, 26);
    p.name = AtaText(block, 27, 46);

    p.lba28support = Bit(w(49), 9);
    if (p.lba28support) {
        p.lba28sectors =
            static_cast<std::int64_t>(std::uint32_t{w(60)} | (std::uint32_t{w(61)} << 16));
        std::uint64_t raw48 = std::uint64_t{w(100)} | (std::uint64_t{w(101)} << 16) |
                              (std::uint64_t{w(102)} << 32) | (std::uint64_t{w(103)} << 48);
        // Compared as signed: a count with the top bit set is not a count.
        auto count48 = static_cast<std::int64_t>(raw48);
        p.lba48support = Bit(w(83), 10) && count48 > p.lba28sectors;
        if (p.lba48support) p.lba48sectors = count48;
    }
    p.lbasectors = p.lba48support ? p.lba48sectors : p.lba28sectors;

    p.readmultiplesectors = static_cast<std::uint8_t>(w(47) & 0xFF);
    p.securitysupport = Bit(w(82), 1);
    if (p.securitysupport) {
        p.locked = Bit(w(128), 2);
        p.lockedmax = Bit(w(128), 8);
    }
    p.hpasupport = Bit(w(82), 10);
    p.smartsupport = Bit(w(82), 0);
    p.smartenabled = p.smartsupport && Bit(w(85), 0);
    p.aamsupport = Bit(w(83), 9);
    p.dmasupport = Bit(w(49), 8) && Bit(w(53), 2);
    if (p.dmasupport) {
        p.dmamodesupport = HighestBit(w(88), 0, 7);
        p.dmamodeselected = HighestBit(w(88), 8, 7);
    }
    p.buffersize = std::uint32_t{w(21)} * 512u;
    // Word 106 valid (bit 14 set, bit 15 clear) with bit 12: the logical
    // sector is longer than 256 words and words 117-118 give it in words.
    p.sectorsize = 512;
    const std::uint16_t w106 = w(106);
    if ((w106 & 0xC000) == 0x4000 && Bit(w106, 12)) {
        const std::uint32_t words = std::uint32_t{w(117)} | (std::uint32_t{w(118)} << 16);
        if (words >= 256) p.sectorsize = std::int64_t{words} * 2;
    }
    p.QueueSupported = w(75) != 0;
    p.QueueDepth = p.QueueSupported ? w(75) : 0;
    p.StreamingSupported = Bit(w(84), 4);
}

}  // namespace ox
