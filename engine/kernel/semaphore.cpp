// Kernel semaphores and the all-or-none wait.
#include "engine/kernel/semaphore.h"

#include <chrono>

namespace Nimb {

// The name is ignored. count_ starts at initialCount, and Unlock never lets it pass max_.
Semaphore::Semaphore(long initialCount, long maxCount, const char*)
    : SyncObject(this), count_(initialCount), max_(maxCount) {}

bool Semaphore::Lock(std::uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate form of wait absorbs spurious wake-ups. The count is decremented under the
    // same lock the predicate was checked under, so two waiters cannot take the same count. With
    // ms 0, wait_for fails at once when count_ is 0.
    auto available = [&] { return count_ > 0; };
    if (ms == Infinite)
        changed_.wait(guard, available);
    else if (!changed_.wait_for(guard, std::chrono::milliseconds(ms), available))
        return false;
    --count_;
    return true;
}

bool Semaphore::Unlock(long count, long* previous) {
    std::lock_guard<std::mutex> guard(lock_);
    // This rejects non-positive counts and any that would push count_ past max_. Comparing against
    // max_ - count_ avoids overflowing count_ + count. Example: with max 5 and count_ 3, Unlock(2)
    // succeeds and Unlock(3) fails.
    if (count <= 0 || count > max_ - count_)
        return false;
    if (previous != nullptr)
        *previous = count_;
    count_ += count;
    // One count can satisfy only one waiter. Larger releases wake everyone, and each rechecks the
    // count.
    if (count == 1)
        changed_.notify_one();
    else
        changed_.notify_all();
    return true;
}

long Semaphore::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

bool WaitForAll(SyncObject* const* objects, std::size_t count, std::uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::size_t taken = 0;
        // Every object is tried with a zero wait in order. The first one that refuses sets taken,
        // which is then the busy index.
        while (taken < count && objects[taken]->Lock(0))
            ++taken;
        if (taken == count)
            return true;
        const std::size_t busy = taken;
        // Objects are released in reverse order of taking, so nothing is held while the busy
        // object is waited on.
        while (taken > 0)
            objects[--taken]->Unlock();
        std::uint32_t wait = SyncObject::Infinite;
        if (ms != SyncObject::Infinite) {
            // The remaining time is recomputed from the fixed deadline each round, so retries
            // never extend the overall limit.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            wait = std::uint32_t(left.count());
        }
        // Waiting on the busy object and giving it straight back lets the
        // next round find it free without holding anything meanwhile.
        if (!objects[busy]->Lock(wait))
            return false;
        objects[busy]->Unlock();
    }
}

}  // namespace Nimb
