// Kernel events.
#include "engine/kernel/event.h"

#include <chrono>

namespace Nimb {

WEvent::WEvent(bool manualReset, bool initiallySet, const char*)
    : SyncObject(this), manual_(manualReset), set_(initiallySet) {}

// A manual event stays set, so every waiter may pass; an auto event passes one waiter, which
// resets it, so waking more would be wasted.
bool WEvent::Set() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
    if (manual_)
        changed_.notify_all();
    else
        changed_.notify_one();
    return true;
}

bool WEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = false;
    return true;
}

bool WEvent::Lock(std::uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate also covers spurious wakeups, and with ms 0 wait_for returns at once with the
    // current state.
    auto isSet = [&] { return set_; };
    bool got;
    if (ms == Infinite) {
        changed_.wait(guard, isSet);
        got = true;
    } else {
        got = changed_.wait_for(guard, std::chrono::milliseconds(ms), isSet);
    }
    // Clearing under the same lock means only one waiter can consume each Set of an auto event.
    if (got && !manual_)
        set_ = false;
    return got;
}

}  // namespace Nimb
