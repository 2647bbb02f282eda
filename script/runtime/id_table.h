// Process-wide numbering of runtime objects that 32-bit cells refer to:
// ids from 1 up, freed ids reused, 0 for none.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

namespace GSRuntime {

template <typename T>
class IdTable {
public:
    std::uint32_t Add(T* item) {
        if (!free_.empty()) {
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
        free_.push_back(id);
        --live_;
    }
    T* Get(std::uint32_t id) const { return id < items_.size() ? items_[id] : nullptr; }
    std::size_t Live() const { return live_; }

private:
    std::vector<T*> items_{nullptr};
    std::vector<std::uint32_t> free_;
    std::size_t live_ = 0;
};

}  // namespace GSRuntime
