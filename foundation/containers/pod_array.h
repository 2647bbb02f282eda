// PodArray: a growable array of plain values whose capacity is a multiple of 128.
#pragma once

#include <cassert>
#include <cstring>
#include <type_traits>
#include "engine/kernel/alloc.h"

template <typename T>
class PodArray {
    // The static_assert is what lets Reserve move items with memcpy.
    static_assert(std::is_trivially_copyable_v<T>, "PodArray holds plain values");

public:
    static constexpr int kStep = 128;

    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    ~PodArray() { Destroy(); }

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    T* Data() { return items_; }
    const T* Data() const { return items_; }
    T& operator[](int i) {
        assert(i >= 0 && i < count_);
        return items_[i];
    }
    const T& operator[](int i) const {
        assert(i >= 0 && i < count_);
        return items_[i];
    }

    void Reserve(int n) {
        if (capacity_ >= n)
            return;
        // Rounds up to a multiple of kStep. For example, n = 129 gives 256. Since PushBack asks
        // for one more item at a time, the array reallocates once every 128 pushes.
        int capacity = (n + kStep - 1) / kStep * kStep;
        T* items = static_cast<T*>(Nimb::Alloc::New(sizeof(T) * static_cast<size_t>(capacity)));
        if (count_)
            std::memcpy(static_cast<void*>(items), items_, sizeof(T) * static_cast<size_t>(count_));
        Nimb::Alloc::Delete(items_);
        items_ = items;
        capacity_ = capacity;
    }

    void PushBack(const T& value) {
        Reserve(count_ + 1);
        items_[count_++] = value;
    }

    void PushBackChar(char c) requires std::is_same_v<T, char> { PushBack(c); }

    // Keeps the allocation. Destroy is the call that releases it.
    void Clear() { count_ = 0; }

    void Destroy() {
        count_ = 0;
        capacity_ = 0;
        Nimb::Alloc::Delete(items_);
        items_ = nullptr;
    }

private:
    int count_ = 0;
    int capacity_ = 0;
    T* items_ = nullptr;
};
