// Script arrays.
#include "script/runtime/array.h"

#include <algorithm>
#include <new>

#include "script/runtime/class.h"
#include "script/runtime/context.h"

namespace GSRuntime {

void GSEmbeddedInstance::Init(GSObjectReference* object, GSContext* context) {
    header = {kInstanceTag, 0, 1, object->ObjectId(), 0};
    view = 0;
    header.RegisterViews(nullptr, 0);
    // The header joins the context's pool only when a context is given; without one its slot stays
    // 0.
    if (context)
        header.slot = context->Pool().Register(&header);
}

void GSEmbeddedInstance::Done() {
    // Unregisters before clearing the slot and tag, undoing Init.
    GSTrackedObjectPool::Unregister(header.slot);
    header.slot = 0;
    header.UnregisterViews(nullptr, 0);
    header.tag = 0;
}

GSArray::GSArray(GSContext* context, std::uint8_t elementKind)
    : GSObjectReference(kArray), elementKind_(elementKind) {
    instance_.Init(this, context);
}

GSArray::~GSArray() {
    // References held by the elements are released while the embedded instance is still
    // registered.
    Empty();
    instance_.Done();
}

GSHandle GSArray::GetScriptData() const {
    // Handle is not const, so the const method casts; the handle names the embedded instance.
    return const_cast<GSEmbeddedInstance&>(instance_).Handle();
}

void GSArray::Empty() {
    // Releases every held reference, which does nothing for value arrays; swapping with an empty
    // vector then frees the storage, which clear would keep.
    ReleaseRange(GetCount(), 0);
    Elements().swap(elements_);
}

bool GSArray::Grow(std::size_t count) {
    // Never shrinks; new cells are zero, so growth fills gaps with 0 or null handles.
    if (count <= elements_.size())
        return true;
    if (count > kMaxElements)
        return false;
    try {
        // Failure leaves the elements as they were and reports false instead of throwing.
        elements_.resize(count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool GSArray::SetValue(int index, std::uint32_t value) {
    // Writing past the end grows the array: index 5 on an empty array gives 6 cells, with cells 0
    // to 4 zero.
    if (index < 0 || !Grow(static_cast<std::size_t>(index) + 1))
        return false;
    elements_[index] = value;
    return true;
}

bool GSArray::GetValue(int index, std::uint32_t* out) const {
    // On failure *out is left untouched.
    if (index < 0 || index >= GetCount())
        return false;
    *out = elements_[index];
    return true;
}

bool GSArray::SetObject(int index, GSHandle handle, bool addRef, GSClass* cls) {
    GSScriptInstance* value = GSScriptInstance::FromHandle(handle);
    // With addRef false the caller hands over its reference; a value that may not be stored here
    // is released and a null is stored in its place.
    if (value && !GSScriptInstance::MayStore(value, &instance_.header)) {
        if (!addRef)
            GSScriptInstance::Release(value);
        handle = 0;
        value = nullptr;
    } else if (value && cls) {
        const GSHandle view = GSClass::GetView(value, cls);
        if (!view && !addRef)
            GSScriptInstance::Release(value);
        handle = view;
        if (!view)
            value = nullptr;
    }
    // A failed growth gives back a handed-over reference before reporting false.
    if (index < 0 || !Grow(static_cast<std::size_t>(index) + 1)) {
        if (!addRef)
            GSScriptInstance::Release(value);
        return false;
    }
    // The old cell's reference is dropped before the new handle takes its place.
    GSScriptInstance::ReleaseHandle(elements_[index]);
    elements_[index] = handle;
    // Only with addRef does the array add a count of its own; otherwise it keeps the caller's.
    if (addRef && value)
        ++value->count;
    return true;
}

bool GSArray::GetObject(int index, GSHandle* out, bool addRef) const {
    // A negative index leaves *out untouched, while an index past the end sets it to 0.
    if (index < 0)
        return false;
    if (index >= GetCount()) {
        *out = 0;
        return false;
    }
    *out = elements_[index];
    if (addRef)
        GSScriptInstance::AddRefHandle(*out);
    return true;
}

void GSArray::Resize(int count) {
    if (count <= 0) {
        Empty();
        return;
    }
    // Arrays never shrink this way; growth failure leaves the array as it was.
    (void)Grow(static_cast<std::size_t>(count));
}

bool GSArray::ReplaceRange(int from, int to, const GSArray* source) {
    const int count = GetCount();
    // A negative from means 0, and a negative to means the end.
    if (from < 0)
        from = 0;
    if (to < 0)
        to = count;
    // Reference and value arrays never mix.
    if (to < from || (source && source->IsReferenceArray() != IsReferenceArray()))
        return false;
    Elements result;
    const std::size_t inserted = source ? source->elements_.size() : 0;
    const std::size_t after = to < count ? static_cast<std::size_t>(count - to) : 0;
    if (static_cast<std::size_t>(from) + inserted + after > kMaxElements)
        return false;
    try {
        result.reserve(static_cast<std::size_t>(from) + inserted + after);
        // Builds the whole new contents first: the kept head, zero padding when from is past the
        // end, the source's cells, then the tail after to. With 5 cells, from 1, to 3 and source
        // [x, y], the result is e0, x, y, e3, e4.
        result.assign(elements_.begin(), elements_.begin() + std::min(from, count));
        result.resize(static_cast<std::size_t>(from), 0);
        if (source)
            result.insert(result.end(), source->elements_.begin(), source->elements_.end());
        if (to < count)
            result.insert(result.end(), elements_.begin() + to, elements_.end());
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // References for the inserted cells are taken only after building succeeded and before the
    // replaced cells are released, so a failure changes nothing.
    if (source && IsReferenceArray())
        TakeCopies(result.data() + from, inserted);
    // Releases the replaced cells from from up to to, clipped at the old end.
    if (from < count)
        ReleaseRange(std::min(to, count) - from, from);
    elements_.swap(result);
    return true;
}

bool GSArray::CopyRange(const GSArray* source, int to, int from) {
    if (!source)
        return false;
    const int count = source->GetCount();
    if (from < 0)
        from = 0;
    // A negative or too large to means the source's end; a from past the end then makes to less
    // than from and fails.
    if (to < 0 || to > count)
        to = count;
    if (to < from || source->IsReferenceArray() != IsReferenceArray())
        return false;
    Elements copy;
    try {
        copy.assign(source->elements_.begin() + from, source->elements_.begin() + to);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The copy's references are taken before Empty releases the old contents.
    if (IsReferenceArray())
        TakeCopies(copy.data(), copy.size());
    Empty();
    elements_.swap(copy);
    return true;
}

void GSArray::TakeCopies(std::uint32_t* cells, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        GSScriptInstance* value = GSScriptInstance::FromHandle(cells[i]);
        // A handle this array may not store becomes null and takes no count; every other one gains
        // a count.
        if (value && !GSScriptInstance::MayStore(value, &instance_.header))
            cells[i] = 0;
        else if (value)
            ++value->count;
    }
}

void GSArray::AddRefRange(int count, int first) {
    if (!IsReferenceArray() || first < 0)
        return;
    // The end is clipped to the count, and adding in 64 bits keeps first plus count from wrapping:
    // first 5, count 10 and 8 cells give end 8; a negative count does nothing.
    const int end = static_cast<int>(
        std::min<std::int64_t>(GetCount(), std::int64_t{first} + std::max(count, 0)));
    for (int i = first; i < end; ++i)
        GSScriptInstance::AddRefHandle(elements_[i]);
}

void GSArray::ReleaseRange(int count, int first) {
    if (!IsReferenceArray() || first < 0)
        return;
    const int end = static_cast<int>(
        std::min<std::int64_t>(GetCount(), std::int64_t{first} + std::max(count, 0)));
    // A large array's objects lie far apart in memory: fetch a few ahead, so
    // that their cache misses overlap instead of coming one after another.
    constexpr int kAhead = 8;
    for (int i = first; i < end; ++i) {
        if (i + kAhead < end)
            __builtin_prefetch(HandleCell(elements_[i + kAhead]));
        const GSHandle h = elements_[i];
        // The cell is zeroed before its handle is released, so it never holds a handle already
        // given back.
        elements_[i] = 0;
        GSScriptInstance::ReleaseHandle(h);
    }
}

}  // namespace GSRuntime
