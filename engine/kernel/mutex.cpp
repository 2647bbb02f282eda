// Kernel mutex.
#include "engine/kernel/mutex.h"

#include <chrono>

namespace Nimb {

// initiallyOwned makes the constructing thread the owner with a count of 1.
Mutex::Mutex(bool initiallyOwned, const char*) : SyncObject(this) {
    if (initiallyOwned)
        Lock(Infinite);
}

bool Mutex::Lock(std::uint32_t ms) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock_);
    // The owner locking again only increments the count and never waits. Each Lock needs a
    // matching Unlock.
    if (count_ > 0 && owner_ == me) {
        ++count_;
        return true;
    }
    auto free = [&] { return count_ == 0; };
    if (ms == Infinite)
        released_.wait(guard, free);
    else if (!released_.wait_for(guard, std::chrono::milliseconds(ms), free))
        return false;
    owner_ = me;
    count_ = 1;
    return true;
}

bool Mutex::Unlock() {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ == 0 || owner_ != std::this_thread::get_id())
        return false;
    // Only the last matching Unlock frees the mutex and wakes one waiter, whose predicate then
    // sees count_ at 0.
    if (--count_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
    return true;
}

}  // namespace Nimb
