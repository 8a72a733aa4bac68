// Overlapped transfers on one open drive: several positioned writes or reads
// in flight at once, each reported when it ends, in whatever order the device
// finishes them.
#pragma once

#include <cstdint>
#include <vector>

namespace ox {

struct IoRequest {
    std::uint64_t tag = 0;  // the caller's name for it, given back with its completion
    bool write = true;
    void* buffer = nullptr;  // 4096-aligned; must outlive the transfer
    std::uint32_t size = 0;
    std::int64_t offset = 0;
};

struct IoCompletion {
    std::uint64_t tag = 0;
    // Bytes moved. With error 0 it may be fewer than asked (a short transfer):
    // the rest was not transferred and is the caller's to ask for again.
    std::uint32_t transferred = 0;
    std::uint32_t error = 0;  // system error number; 0 when the transfer succeeded
};

class IoQueue {
public:
    virtual ~IoQueue() = default;
    // Starts one transfer. False (last error set) when it could not be started.
    virtual bool Submit(const IoRequest& request) = 0;
    // Waits at most timeoutMs for a transfer to end and appends every one that
    // has ended; none when the time ran out first. False (last error set) when
    // the queue itself failed.
    virtual bool Wait(std::uint32_t timeoutMs, std::vector<IoCompletion>& done) = 0;
    // Transfers started and not yet reported.
    virtual unsigned InFlight() const = 0;
};

}  // namespace ox
