// A growable array of plain items over one reserved address range: it grows
// in place, so growing never moves or copies what it holds, and it is
// advised for huge pages (from its second huge page on unless told
// otherwise, so that small tables stay small). For tables that a program
// may fill by the million at once, where a vector's doubling would copy and
// touch twice the memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/address_range.h"

namespace platform {

// The untyped range: reserved at the first growth, committed in huge-page
// steps, released by the destructor.
class ReservedRange {
public:
    // Huge pages are advised from byte hugeFrom on.
    constexpr ReservedRange(std::size_t maxBytes, std::size_t hugeFrom)
        : max_(maxBytes), hugeFrom_(hugeFrom) {}
    ~ReservedRange();
    ReservedRange(const ReservedRange&) = delete;
    ReservedRange& operator=(const ReservedRange&) = delete;

    unsigned char* Base() const { return base_; }
    // Makes the first bytes usable (zero-filled where never used);
    // false when that passes the maximum or the system refuses.
    bool Commit(std::size_t bytes);

private:
    std::size_t max_;
    std::size_t hugeFrom_;
    unsigned char* base_ = nullptr;
    std::size_t committed_ = 0;
};

template <typename T>
class ReservedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    // Room for at most maxItems; hugeAtOnce: huge pages from the start, for
    // tables that are big wherever they are used.
    explicit constexpr ReservedArray(std::size_t maxItems, bool hugeAtOnce = false)
        : range_(maxItems * sizeof(T), hugeAtOnce ? 0 : kHugePage), max_(maxItems) {}

    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return Items()[i]; }
    const T& operator[](std::size_t i) const { return Items()[i]; }
    T& Back() { return Items()[size_ - 1]; }

    // New items are zero; false, with nothing changed, beyond the maximum
    // or when the system has no memory.
    bool Resize(std::size_t count) {
        if (count > size_) {
            if (count > max_ || !range_.Commit(count * sizeof(T)))
                return false;
            // Items used before and dropped since hold old values.
            if (used_ > size_)
                std::memset(static_cast<void*>(Items() + size_), 0,
                            (count < used_ ? count - size_ : used_ - size_) * sizeof(T));
        }
        size_ = count;
        if (size_ > used_)
            used_ = size_;
        return true;
    }
    bool PushBack(const T& item) {
        if (!Resize(size_ + 1))
            return false;
        Back() = item;
        return true;
    }
    void PopBack() { --size_; }

private:
    T* Items() const { return reinterpret_cast<T*>(range_.Base()); }

    ReservedRange range_;
    std::size_t max_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;  // the most items ever held
};

}  // namespace platform
