// The blocks of one pass kept in flight through an overlapped queue: started
// in run order, finished in whatever order the drive finishes them, handed
// back in run order, so that everything said about them (error lines,
// progress) follows the drive's offsets.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "platform/platform.h"

namespace ox {

struct WindowBlock {
    std::int64_t position = 0;  // in the run
    std::int64_t offset = 0;    // on the drive
    std::int64_t size = 0;
    std::int64_t done = 0;  // bytes transferred; a block is whole only when done == size
    void* buffer = nullptr;
    std::uint32_t error = 0;  // why it ended short; 0 when whole
    bool ended = false;
    bool refused = false;  // never started: its offset check failed
    bool lost = false;     // its error says the drive is gone
    bool aborted = false;  // the queue itself failed: its outcome is unknown
    std::uint64_t tag = 0;
};

class TransferWindow {
public:
    // Tells, for a block's error, whether the drive is gone.
    using LossCheck = std::function<bool(std::uint32_t error)>;
    // At most `depth` blocks between the oldest not handed back and the newest.
    TransferWindow(Platform& os, IoQueue& queue, unsigned depth, bool write, LossCheck lost)
        : os_(os),
          queue_(queue),
          depth_(depth == 0 ? 1 : depth),
          write_(write),
          lost_(std::move(lost)) {}

    bool HasRoom() const { return blocks_.size() < depth_; }
    bool Empty() const { return blocks_.empty(); }
    // Blocks started and not yet ended.
    unsigned InFlight() const;
    // A block's error said the drive is gone, or the queue failed: nothing new
    // may start, and a short block's rest is not asked for.
    bool Halted() const { return halted_; }

    // Starts a block; when the queue refuses it, the block ends at once with
    // the system's error.
    void Start(std::int64_t position, std::int64_t offset, std::int64_t size, void* buffer);
    // A block that ends before it starts, with the error that stopped it.
    void Refuse(std::int64_t position, std::int64_t offset, std::int64_t size, std::uint32_t error);
    // Waits at most timeoutMs for blocks to finish. A short block's rest is
    // started again, unless the window has halted.
    void Wait(std::uint32_t timeoutMs);
    // Waits, timeoutMs at a time with `between` after each wait, until no
    // block is in flight.
    void Settle(std::uint32_t timeoutMs, const std::function<void()>& between);
    // The oldest block once it has ended, else null.
    const WindowBlock* Finished() const;
    void Pop() { blocks_.pop_front(); }

private:
    // A new block at the window's end.
    WindowBlock& Push(std::int64_t position, std::int64_t offset, std::int64_t size);
    void End(WindowBlock& b, std::uint32_t error);
    void Continue(WindowBlock& b);
    WindowBlock* Find(std::uint64_t tag);

    Platform& os_;
    IoQueue& queue_;
    unsigned depth_;
    bool write_;
    LossCheck lost_;
    bool halted_ = false;
    std::uint64_t nextTag_ = 1;
    std::deque<WindowBlock> blocks_;
};

}  // namespace ox
