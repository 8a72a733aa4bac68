// A lock member that lets its owner stay copyable: a copy or assignment
// takes a fresh, unlocked lock of its own (tests reset fakes by assignment).
#pragma once

namespace ox::fake {

template <class Lock>
struct FreshLock {
    FreshLock() = default;
    FreshLock(const FreshLock&) {}
    FreshLock& operator=(const FreshLock&) { return *this; }
    Lock lock;
};

}  // namespace ox::fake
