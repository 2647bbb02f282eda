// Atomic counters and the reference-count base whose last release deletes.
#pragma once

#include <atomic>
#include <cstdint>

namespace Nimb {

class ProtectedLong {
public:
    explicit ProtectedLong(std::int32_t value = 0) : value_(value) {}
    // Each returns the new value.
    std::int32_t Increment() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    std::int32_t Decrement() { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    std::int32_t Add(std::int32_t n) { return value_.fetch_add(n, std::memory_order_acq_rel) + n; }
    std::int32_t Set(std::int32_t n) {
        value_.store(n, std::memory_order_release);
        return n;
    }
    std::int32_t Get() const { return value_.load(std::memory_order_acquire); }
    operator std::int32_t() const { return Get(); }

private:
    std::atomic<std::int32_t> value_;
};

// Count 1 when constructed; not synchronised between threads.
class ReferenceCount {
public:
    ReferenceCount() = default;
    ReferenceCount(const ReferenceCount&) = delete;
    ReferenceCount& operator=(const ReferenceCount&) = delete;

    void AddRef() { ++refs_; }
    // Returns the count left; the last release deletes the object.
    std::int32_t Release() {
        const std::int32_t left = --refs_;
        if (left == 0)
            DeleteThis();
        return left;
    }
    std::int32_t GetRefCount() const { return refs_; }

protected:
    virtual ~ReferenceCount() = default;
    virtual void DeleteThis() { delete this; }

private:
    std::int32_t refs_ = 1;
};

}  // namespace Nimb
