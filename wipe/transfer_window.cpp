#include "wipe/transfer_window.h"

#include <algorithm>
#include <vector>

#include "platform/winio.h"

namespace ox {

WindowBlock& TransferWindow::Push(std::int64_t position, std::int64_t offset, std::int64_t size) {
    WindowBlock& b = blocks_.emplace_back();
    b.position = position;
    b.offset = offset;
    b.size = size;
    b.tag = nextTag_++;
    return b;
}

void TransferWindow::Start(std::int64_t position, std::int64_t offset, std::int64_t size,
                           void* buffer) {
    WindowBlock& b = Push(position, offset, size);
    b.buffer = buffer;
    Continue(b);
}

void TransferWindow::Refuse(std::int64_t position, std::int64_t offset, std::int64_t size,
                            std::uint32_t error) {
    WindowBlock& b = Push(position, offset, size);
    b.refused = true;
    End(b, error);
}

unsigned TransferWindow::InFlight() const {
    unsigned n = 0;
    for (const auto& b : blocks_) n += b.ended ? 0 : 1;
    return n;
}

void TransferWindow::Continue(WindowBlock& b) {
    IoRequest r{b.tag, write_, static_cast<std::uint8_t*>(b.buffer) + b.done,
                static_cast<std::uint32_t>(b.size - b.done), b.offset + b.done};
    if (!queue_.Submit(r)) End(b, os_.GetLastError());
}

void TransferWindow::End(WindowBlock& b, std::uint32_t error) {
    b.ended = true;
    b.error = error;
    if (error != 0 && lost_ && lost_(error)) {
        b.lost = true;
        halted_ = true;
    }
}

WindowBlock* TransferWindow::Find(std::uint64_t tag) {
    for (auto& b : blocks_)
        if (b.tag == tag) return &b;
    return nullptr;
}

void TransferWindow::Wait(std::uint32_t timeoutMs) {
    std::vector<IoCompletion> done;
    if (!queue_.Wait(timeoutMs, done)) {
        // Nothing more can be learnt of the blocks in flight.
        const std::uint32_t code = os_.GetLastError();
        halted_ = true;
        for (auto& b : blocks_) {
            if (b.ended) continue;
            b.aborted = true;
            End(b, code);
        }
        return;
    }
    for (const IoCompletion& c : done) {
        WindowBlock* b = Find(c.tag);
        if (!b || b->ended) continue;
        b->done = std::min(b->size, b->done + static_cast<std::int64_t>(c.transferred));
        if (c.error != 0) {
            End(*b, c.error);
        } else if (b->done == b->size) {
            End(*b, 0);
        } else if (c.transferred == 0) {
            End(*b, err::kIoDevice);  // no progress and no reason: never counted whole
        } else if (halted_) {
            End(*b, err::kDevNotExist);  // the drive is gone: its rest is not asked for
        } else {
            Continue(*b);  // a short transfer: the rest of the block
        }
    }
}

void TransferWindow::Settle(std::uint32_t timeoutMs, const std::function<void()>& between) {
    while (InFlight() > 0) {
        Wait(timeoutMs);
        if (between) between();
    }
}

const WindowBlock* TransferWindow::Finished() const {
    if (blocks_.empty() || !blocks_.front().ended) return nullptr;
    return &blocks_.front();
}

}  // namespace ox
