// CXArray growth and removal.
#include "foundation/cx/cx_array.h"

#include <cassert>
#include <cstring>
#include <new>

#include "engine/kernel/alloc.h"
#include "engine/kernel/exception_handler.h"

// Frees only the pointer storage; the items the pointers refer to are not owned and stay alive.
CXArray::~CXArray() { Nimb::Alloc::Delete(items_); }

void* CXArray::operator[](int i) const {
    assert(i >= 0 && i < count_);
    return items_[i];
}

// A full array grows to the next multiple of the growth step. With step 128, a full array of 128
// grows to 256, and an empty one grows to 128.
void CXArray::PushBack(void* item) {
    if (count_ == capacity_)
        SetCapacity((count_ / growthStep_ + 1) * growthStep_);
    items_[count_++] = item;
}

void CXArray::SetCapacity(int n) {
    assert(n >= count_);
    if (n == capacity_)
        return;
    void** items;
    try {
        // The new block holds exactly n slots. If allocation fails, the old block, count and
        // capacity stay untouched and the exception is rethrown.
        items = static_cast<void**>(Nimb::Alloc::New(sizeof(void*) * static_cast<size_t>(n)));
    } catch (const std::bad_alloc&) {
        // Reported through the engine's assertion path; the array stays as it was.
        Nimb::ExceptionHandler::CriticalShutdown();
        Nimb::ExceptionHandler::AssertInit(__FILE__, __LINE__, "ASSERT( nelem )");
        if (Nimb::ExceptionHandler::Assert("new failed."))
            Nimb::ExceptionHandler::Break();
        Nimb::ExceptionHandler::CriticalStartup();
        throw;
    }
    if (count_)
        std::memcpy(items, items_, sizeof(void*) * static_cast<size_t>(count_));
    Nimb::Alloc::Delete(items_);
    items_ = items;
    capacity_ = n;
}

void CXArray::Remove(void* item) {
    // The search runs from the front, so only the first of several equal pointers is removed. An
    // absent item leaves the array unchanged.
    for (int i = 0; i < count_; ++i) {
        if (items_[i] == item) {
            std::memmove(items_ + i, items_ + i + 1,
                         sizeof(void*) * static_cast<size_t>(count_ - i - 1));
            --count_;
            return;
        }
    }
}
