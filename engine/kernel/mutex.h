// Kernel mutex: recursive for its owning thread, with timed waits; only the
// owner can release it.
#pragma once

#include "engine/kernel/sync.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Nimb {

class Mutex : public SyncObject {
public:
    // The name is accepted for the interface's sake; this mutex is per process.
    explicit Mutex(bool initiallyOwned = false, const char* name = nullptr);

    // ms 0 tests, Infinite waits without limit; an owner locks again at once.
    bool Lock(std::uint32_t ms = Infinite) override;
    using SyncObject::Unlock;
    // False when the calling thread does not own the mutex.
    bool Unlock() override;

private:
    std::mutex lock_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned count_ = 0;
};

}  // namespace Nimb
