// VLArray: the growable array of the spatial code. Elements are plain data,
// copied bitwise; growing zero-fills the new elements; shrinking only lowers
// the count until ShrinkToFit or Free gives the storage back.
//
// Growth: when a resize needs more than the capacity, the new capacity is the
// larger of the request and capacity + step, where step is the growth step or,
// with step 0, count / 8 clamped to 4..1024.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Velmar {

// A 3-float point, the element of the point lists.
struct VLVector3 {
    float v[3];
};

template <class T>
class VLArray {
    static_assert(std::is_trivially_copyable_v<T>, "VLArray copies its elements bitwise");

public:
    explicit VLArray(uint32_t growth = 0) : growth_(growth) {}
    ~VLArray() { std::free(data_); }
    VLArray(const VLArray&) = delete;
    VLArray& operator=(const VLArray&) = delete;
    VLArray(VLArray&& other) noexcept { Swap(other); }
    VLArray& operator=(VLArray&& other) noexcept {
        if (this != &other) {
            Free();
            Swap(other);
        }
        return *this;
    }

    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Growth() const { return growth_; }
    bool Empty() const { return count_ == 0; }
    T* Data() { return data_; }
    const T* Data() const { return data_; }
    T& operator[](uint32_t i) {
        assert(i < count_);
        return data_[i];
    }
    const T& operator[](uint32_t i) const {
        assert(i < count_);
        return data_[i];
    }
    T& Back() { return (*this)[count_ - 1]; }

    void SetGrowth(uint32_t growth) { growth_ = growth; }

    // Throws std::bad_alloc when the storage cannot grow, as the standard
    // containers of the rest of the mesh code do.
    void Resize(uint32_t n) {
        if (n > capacity_) {
            uint32_t step = growth_;
            if (step == 0)
                step = std::clamp<uint32_t>(count_ / 8, 4, 1024);
            const uint64_t wanted = std::max<uint64_t>(n, uint64_t(capacity_) + step);
            Reallocate(uint32_t(std::min<uint64_t>(wanted, UINT32_MAX)));
        }
        if (n > count_)
            std::memset(static_cast<void*>(data_ + count_), 0, std::size_t(n - count_) * sizeof(T));
        count_ = n;
    }
    void Resize(uint32_t n, uint32_t growth) {
        growth_ = growth;
        Resize(n);
    }

    void Push(const T& value) {
        const T copy = value;  // value may live in this array's storage
        Resize(count_ + 1);
        data_[count_ - 1] = copy;
    }
    void Append(const VLArray& other) {
        assert(&other != this);
        const uint32_t at = count_;
        Resize(count_ + other.count_);
        if (other.count_ != 0)
            std::memcpy(static_cast<void*>(data_ + at), other.data_,
                        std::size_t(other.count_) * sizeof(T));
    }
    // Later elements move down by one.
    void RemoveAt(uint32_t i) {
        assert(i < count_);
        std::memmove(static_cast<void*>(data_ + i), data_ + i + 1,
                     std::size_t(count_ - i - 1) * sizeof(T));
        --count_;
    }
    void Clear() { count_ = 0; }
    // Capacity = count; the storage goes when the count is 0.
    void ShrinkToFit() {
        if (count_ == capacity_)
            return;
        if (count_ == 0) {
            Free();
            return;
        }
        Reallocate(count_);
    }
    void Free() {
        std::free(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    void Reallocate(uint32_t capacity) {
        T* fresh = static_cast<T*>(std::malloc(std::size_t(capacity) * sizeof(T)));
        if (fresh == nullptr)
            throw std::bad_alloc();
        if (count_ != 0)
            std::memcpy(static_cast<void*>(fresh), data_, std::size_t(count_) * sizeof(T));
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
    }
    void Swap(VLArray& other) {
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
        std::swap(growth_, other.growth_);
    }

    T* data_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t growth_ = 0;
};

}  // namespace Velmar
