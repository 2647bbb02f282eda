// Kernel events: set and reset by hand (manual reset) or reset by the one
// wait that they release (auto reset).
#pragma once

#include "engine/kernel/sync.h"

#include <condition_variable>
#include <mutex>

namespace Nimb {

class WEvent : public SyncObject {
public:
    // The name is accepted for the interface's sake; events are per process.
    explicit WEvent(bool manualReset = false, bool initiallySet = false,
                    const char* name = nullptr);

    bool Set();
    bool Reset();
    // Waits until set: ms 0 tests, Infinite waits without limit. An
    // auto-reset event is reset by the wait it releases.
    bool Lock(std::uint32_t ms = Infinite) override;
    using SyncObject::Unlock;
    bool Unlock() override { return true; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool manual_;
    bool set_;
};

}  // namespace Nimb
