// The Stop request of one erase run: set by whoever owns the run (a button, a
// signal, a closing window), read by the engine between blocks.
#pragma once

#include <atomic>

namespace ox {

// A flag that may be set from another thread than the one running the erase.
// Copying takes the current value, so the state that holds one stays copyable.
class StopFlag {
public:
    StopFlag() = default;
    StopFlag(const StopFlag& other) : value_(other.value_.load()) {}
    StopFlag& operator=(const StopFlag& other) {
        value_.store(other.value_.load());
        return *this;
    }
    StopFlag& operator=(bool requested) {
        value_.store(requested);
        return *this;
    }
    operator bool() const { return value_.load(); }

private:
    std::atomic<bool> value_{false};
};

}  // namespace ox
