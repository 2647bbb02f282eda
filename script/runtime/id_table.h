// Process-wide numbering of runtime objects that 32-bit cells refer to:
// ids from 1 up, 0 for none. Freed ids are reused only where no stale copy
// of an id can outlive its item; elsewhere a stale id finds nothing.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

namespace GSRuntime {

template <typename T>
class IdTable {
public:
    explicit constexpr IdTable(bool reuse) : reuse_(reuse) {}

    std::uint32_t Add(T* item) {
        if (items_.empty())
            items_.push_back(nullptr);  // id 0 names nothing
        if (reuse_ && !free_.empty()) {
            const std::uint32_t id = free_.back();
            free_.pop_back();
            items_[id] = item;
            ++live_;
            return id;
        }
        items_.push_back(item);
        ++live_;
        return static_cast<std::uint32_t>(items_.size() - 1);
    }
    void Remove(std::uint32_t id) {
        assert(id > 0 && id < items_.size() && items_[id]);
        items_[id] = nullptr;
        if (reuse_)
            free_.push_back(id);
        --live_;
    }
    T* Get(std::uint32_t id) const { return id < items_.size() ? items_[id] : nullptr; }
    std::size_t Live() const { return live_; }

private:
    std::vector<T*> items_;
    std::vector<std::uint32_t> free_;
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
