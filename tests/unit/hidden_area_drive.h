// A fake ATA drive with a host protected area: IDENTIFY through the SMART
// path and a READ NATIVE MAX ADDRESS EXT answer past its last visible sector.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ata_blocks.h"
#include "fakes/fake_platform.h"

namespace ox::test {

inline void GiveHiddenArea(fake::Device& d, std::int64_t sectors, std::int64_t hiddenSectors) {
    IdentifyBlock id{};
    testing_blocks::SetWord(id, 49, 1 << 9);
    testing_blocks::SetWord(id, 82, 1 << 10);  // the host protected area feature
    testing_blocks::SetWord(id, 83, 0x4400);
    testing_blocks::SetLba28(id, static_cast<std::uint32_t>(sectors));
    testing_blocks::SetLba48(id, static_cast<std::uint64_t>(sectors));
    const auto nativeMax = static_cast<std::uint64_t>(sectors - 1 + hiddenSectors);
    win::ATA_PASS_THROUGH_EX a{};
    a.CurrentTaskFile[2] = static_cast<std::uint8_t>(nativeMax);
    a.CurrentTaskFile[3] = static_cast<std::uint8_t>(nativeMax >> 8);
    a.CurrentTaskFile[4] = static_cast<std::uint8_t>(nativeMax >> 16);
    a.CurrentTaskFile[5] = 0x40;
    a.CurrentTaskFile[6] = 0x50;
    a.PreviousTaskFile[2] = static_cast<std::uint8_t>(nativeMax >> 24);
    std::vector<std::uint8_t> reply(sizeof a);
    std::memcpy(reply.data(), &a, sizeof a);
    d.replies[ioctl::kSmartGetVersion] = {fake::Reply{true, 0, fake::SmartVersionReply(1)}};
    d.replies[ioctl::kSmartRcvDriveData] = {fake::Reply{true, 0, testing_blocks::OutParams(id)}};
    d.replies[ioctl::kAtaPassThrough] = {fake::Reply{true, 0, reply}};
}

}  // namespace ox::test
