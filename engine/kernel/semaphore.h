// Kernel semaphores: a count between 0 and a maximum; a wait takes one count,
// a release gives counts back. And WaitForAll, which takes several objects
// together or none of them.
#pragma once

#include "engine/kernel/sync.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Nimb {

class Semaphore : public SyncObject {
public:
    // The name is accepted for the interface's sake; semaphores are per process.
    explicit Semaphore(long initialCount = 1, long maxCount = 1, const char* name = nullptr);

    // Takes one count: ms 0 tests, Infinite waits without limit.
    bool Lock(std::uint32_t ms = Infinite) override;
    // Gives count back; false (and nothing changes) past the maximum.
    bool Unlock(long count, long* previous = nullptr) override;
    bool Unlock() override { return Unlock(1); }
    long Count();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    long count_;
    long max_;
};

// Takes every object (mutexes and semaphore counts) or none: while one is busy,
// whatever was taken is given back and the wait goes on for the busy one. ms
// as for Lock; false on time-out, holding nothing. (A critical section's
// finite wait is a single attempt, so it suits only an Infinite wait here.)
bool WaitForAll(SyncObject* const* objects, std::size_t count,
                std::uint32_t ms = SyncObject::Infinite);

}  // namespace Nimb
