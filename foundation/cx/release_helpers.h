// Release helpers for records that hold an engine block, a CX string or a
// counted engine object in a field; each leaves the field empty.
#pragma once

#include <type_traits>

#include "engine/kernel/alloc.h"
#include "engine/kernel/counted.h"
#include "foundation/cx/cx_string.h"

// Frees an engine-allocator block when there is one.
inline void FreeIfNotNull(void*& block) {
    if (block)
        Nimb::Alloc::Delete(block);
    block = nullptr;
}

// Releases the string block held in a CX string field when there is one.
inline void ReleaseCXStringField(CXString& field) { field = CXString(); }

// Releases the counted object held in a pointer slot when there is one.
template <typename T>
void ReleaseReference(T*& slot) {
    static_assert(std::is_base_of_v<Nimb::ReferenceCount, T>, "a counted engine object");
    if (slot)
        slot->Release();
    slot = nullptr;
}
