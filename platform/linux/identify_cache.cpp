#include "platform/linux/identify_cache.h"

namespace ox::linuxio {

const std::vector<std::uint8_t>* IdentifyCache::Get(const Sender& send) {
    if (block_) return block_->empty() ? nullptr : &*block_;
    std::vector<std::uint8_t> block(512, 0);
    last_ = send(block);
    if (last_.outcome == AtaOutcome::Ok) {
        block_ = std::move(block);
        return &*block_;
    }
    if (last_.outcome == AtaOutcome::NoPassThrough) block_.emplace();
    return nullptr;
}

}  // namespace ox::linuxio
