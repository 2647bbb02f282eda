// A waitable event (manual or automatic reset) on standard primitives; the
// worker pool, the data lock and the call chain signal one another with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WaitEvent {
public:
    // An automatic-reset event lets one waiter through per Set and clears itself.
    WaitEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
    WaitEvent(const WaitEvent&) = delete;
    WaitEvent& operator=(const WaitEvent&) = delete;

    void Set() {
        // Notified under the mutex: a waiter that sees the event set may
        // destroy it at once.
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        if (manual_) {
            cv_.notify_all();
        } else {
            cv_.notify_one();
        }
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
    }

    // Waits at most timeoutMs (negative: without limit; 0: only tests);
    // true when the event was set.
    bool Wait(int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs < 0) {
            cv_.wait(lock, [this] { return set_; });
        } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return set_; })) {
            return false;
        }
        if (!manual_) {
            set_ = false;
        }
        return true;
    }

    bool IsSet() {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manual_;
    bool set_;
};
