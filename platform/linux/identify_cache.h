// The drive's IDENTIFY block as a handle remembers it: a block once read,
// or the answer that the device takes no ATA commands at all. A failure
// that may pass (a time-out while a USB disk spins up, a refusal for lack
// of rights) is not remembered: the next request asks the drive again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/linux/ata_passthrough.h"

namespace ox::linuxio {

class IdentifyCache {
public:
    // Fills the block (512 bytes) and says how the command went.
    using Sender = std::function<AtaResult(std::vector<std::uint8_t>& block)>;

    // The block, or nullptr; asks `send` unless the answer is settled.
    const std::vector<std::uint8_t>* Get(const Sender& send);
    // Settled: a block was read, or the device takes no ATA commands.
    bool Settled() const { return block_.has_value(); }
    // How the last command sent went.
    const AtaResult& Last() const { return last_; }

private:
    std::optional<std::vector<std::uint8_t>> block_;  // empty: no pass-through
    AtaResult last_;
};

}  // namespace ox::linuxio
