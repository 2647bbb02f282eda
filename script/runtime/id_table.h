// Process-wide numbering of runtime objects that 32-bit cells refer to:
// ids from 1 up, 0 for none. Freed ids are reused only where no stale copy
// of an id can outlive its item; elsewhere a stale id finds nothing.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>

#include "platform/reserved_array.h"

namespace GSRuntime {

// The tables grow in place, without copying: a script may make a million
// objects in one call.
template <typename T>
class IdTable {
public:
    // Far more than the script arena can hold objects.
    static constexpr std::size_t kMaxIds = std::size_t{1} << 27;

    // busy: a table that holds an id per object, which many scripts fill
    // by the thousand.
    explicit constexpr IdTable(bool reuse, bool busy = false)
        : items_(kMaxIds, busy), free_(kMaxIds, busy), reuse_(reuse) {}

    // Throws std::bad_alloc when no id is left.
    std::uint32_t Add(T* item) {
        if (items_.Empty() && !items_.PushBack(nullptr))  // id 0 names nothing
            throw std::bad_alloc();
        if (reuse_ && !free_.Empty()) {
            const std::uint32_t id = free_.Back();
            free_.PopBack();
            items_[id] = item;
            ++live_;
            return id;
        }
        if (!items_.PushBack(item))
            throw std::bad_alloc();
        ++live_;
        return static_cast<std::uint32_t>(items_.Size() - 1);
    }
    void Remove(std::uint32_t id) {
        assert(id > 0 && id < items_.Size() && items_[id]);
        items_[id] = nullptr;
        // An id that finds no room in the free list is just not reused.
        if (reuse_)
            (void)free_.PushBack(id);
        --live_;
    }
    T* Get(std::uint32_t id) const { return id < items_.Size() ? items_[id] : nullptr; }
    std::size_t Live() const { return live_; }

private:
    platform::ReservedArray<T*> items_;
    platform::ReservedArray<std::uint32_t> free_;
    std::size_t live_ = 0;
    bool reuse_;
};

// A table that lives until the process ends: objects may still be released
// by static destructors at exit. Constant-initialised, so that reaching it
// takes no first-use check.
template <typename T>
union Immortal {
    template <typename... Args>
    explicit constexpr Immortal(Args... args) : value(args...) {}
    ~Immortal() {}
    T value;
};

}  // namespace GSRuntime
