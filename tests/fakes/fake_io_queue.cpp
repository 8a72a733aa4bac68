// The fake platform's overlapped queue: transfers held until a wait hands
// them back, in the scripted order, late, short or failed as the drive's
// script says.
#include <algorithm>
#include <cstring>

#include "fakes/fake_platform.h"
#include "platform/winio.h"

namespace ox::fake {

class FakeIoQueue : public IoQueue {
public:
    FakeIoQueue(FakePlatform& os, Handle h) : os_(os), handle_(h) {}

    bool Submit(const IoRequest& request) override {
        std::lock_guard<std::recursive_mutex> hold(os_.mutex_.lock);
        auto it = os_.handles_.find(handle_);
        if (it == os_.handles_.end()) {
            os_.LastErrorOfThisThread() = err::kInvalidHandle;
            return false;
        }
        if (request.write && os_.onWrite)
            os_.Unlocked([&] { os_.onWrite(request.offset, request.size); });
        if (!request.write) {
            os_.reads.emplace_back(request.offset, request.size);
            if (os_.onRead) os_.Unlocked([&] { os_.onRead(request.offset, request.size); });
        }
        pending_.push_back(request);
        QueueRecord& rec = os_.queueRecord;
        rec.inFlight = InFlight();
        rec.maxInFlight = std::max(rec.maxInFlight, rec.inFlight);
        return true;
    }

    bool Wait(std::uint32_t, std::vector<IoCompletion>& done) override {
        std::lock_guard<std::recursive_mutex> hold(os_.mutex_.lock);
        QueueScript& script = os_.queueScript;
        ++os_.queueRecord.waits;
        if (pending_.empty()) return true;
        if (script.lateWaits > 0) {
            --script.lateWaits;
            return true;
        }
        merged_ = pending_;
        std::vector<IoRequest> order = pending_;
        if (script.order == CompletionOrder::Reversed) {
            std::reverse(order.begin(), order.end());
        } else if (script.order == CompletionOrder::Interleaved) {
            for (std::size_t i = 0; i + 1 < order.size(); i += 2) std::swap(order[i], order[i + 1]);
        }
        std::size_t n = script.perWait == 0 ? order.size()
                                            : std::min<std::size_t>(script.perWait, order.size());
        for (std::size_t i = 0; i < n; ++i) {
            const IoRequest r = order[i];
            pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                        [&](const IoRequest& p) { return p.tag == r.tag; }));
            done.push_back(Complete(r));
            os_.queueRecord.completed.push_back(r.offset);
        }
        os_.queueRecord.inFlight = InFlight();
        return true;
    }

    unsigned InFlight() const override { return static_cast<unsigned>(pending_.size()); }

private:
    // What the drive's script makes of one transfer; the bytes move now.
    IoCompletion Complete(const IoRequest& r) {
        IoCompletion c{r.tag, 0, 0};
        auto it = os_.handles_.find(handle_);
        if (it == os_.handles_.end()) {
            c.error = err::kInvalidHandle;
            return c;
        }
        Device& d = os_.devices[it->second.path];
        // A short transfer stops before anything past its end can fail.
        std::uint32_t n = r.size;
        if (auto s = d.shortTransfers.find(r.offset); s != d.shortTransfers.end()) {
            n = std::min(n, s->second);
            d.shortTransfers.erase(s);
        }
        const std::int64_t end = r.offset + static_cast<std::int64_t>(n);
        if (d.lostAfterOffset && end > *d.lostAfterOffset) {
            c.error = err::kDevNotExist;
            return c;
        }
        std::int64_t first = r.offset;
        std::int64_t last = end;
        if (d.mergesNeighbours) Merge(r.write, first, last);
        if (r.write) {
            c.error = d.WriteFault(first, last - first);
            if (c.error != 0) return c;
        } else {
            for (const auto& [off, code] : d.readErrors) {
                if (off >= first && off < last) {
                    c.error = code;
                    return c;
                }
            }
        }
        if (end > static_cast<std::int64_t>(d.disk.size())) {
            c.error = err::kDiskFull;
            return c;
        }
        std::uint8_t* medium = d.disk.data() + r.offset;
        if (r.write)
            std::memcpy(medium, r.buffer, n);
        else
            std::memcpy(r.buffer, medium, n);
        c.transferred = n;
        return c;
    }

    // Widens [first, last) by the transfers of the same kind that were in
    // flight beside it when the wait began.
    void Merge(bool write, std::int64_t& first, std::int64_t& last) const {
        for (bool grew = true; grew;) {
            grew = false;
            for (const IoRequest& p : merged_) {
                if (p.write != write || p.size == 0) continue;
                const std::int64_t pEnd = p.offset + static_cast<std::int64_t>(p.size);
                if (pEnd == first) {
                    first = p.offset;
                    grew = true;
                }
                if (p.offset == last) {
                    last = pEnd;
                    grew = true;
                }
            }
        }
    }

    FakePlatform& os_;
    Handle handle_;
    std::vector<IoRequest> pending_;
    std::vector<IoRequest> merged_;  // what was in flight when the last wait began
};

std::unique_ptr<IoQueue> FakePlatform::OpenIoQueue(Handle h, unsigned depth) {
    std::lock_guard<std::recursive_mutex> hold(mutex_.lock);
    queueRecord.depth = depth;
    if (!queueScript.offered || handles_.count(h) == 0) return nullptr;
    return std::make_unique<FakeIoQueue>(*this, h);
}

}  // namespace ox::fake
