// Script arrays: a native object with its own embedded instance header, whose
// one member cell (view word 0) is the array's handle. Elements are plain
// 32-bit values, or handles that each own one reference.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/large_block.h"
#include "script/runtime/object.h"

namespace GSRuntime {

class GSContext;

// The header and view cell that arrays and strings carry inside themselves.
struct GSEmbeddedInstance {
    GSScriptInstance header;
    std::uint32_t view;

    // Count 1, bound to object, no class, registered in context's pool.
    void Init(GSObjectReference* object, GSContext* context);
    // Returns the pool slot.
    void Done();
    GSHandle Handle() { return CellHandle(&view); }
};

class GSArray : public GSObjectReference {
public:
    // Indices come from scripts: growth beyond this many elements (256 MiB)
    // fails as an allocation failure would, instead of committing gigabytes.
    static constexpr std::size_t kMaxElements = std::size_t{1} << 26;

    // kind 0: plain values; non-zero: references.
    GSArray(GSContext* context, std::uint8_t elementKind);
    ~GSArray() override;

    GSHandle GetScriptData() const override;

    bool SetValue(int index, std::uint32_t value);
    bool GetValue(int index, std::uint32_t* out) const;
    bool SetObject(int index, GSHandle handle, bool addRef, GSClass* cls);
    bool GetObject(int index, GSHandle* out, bool addRef) const;
    void Resize(int count);
    bool ReplaceRange(int from, int to, const GSArray* source);
    bool CopyRange(const GSArray* source, int to, int from);
    void AddRefRange(int count, int first);
    void ReleaseRange(int count, int first);
    int GetCount() const { return static_cast<int>(elements_.size()); }
    std::uint8_t GetElementKind() const { return elementKind_; }
    bool IsReferenceArray() const { return elementKind_ != 0; }
    // Releases every element and frees the storage.
    void Empty();

private:
    bool Grow(std::size_t count);
    // Adds a reference to each handle copied in from another array; a handle
    // of a context this array may not hold becomes null, as a store would
    // make it, so that no element outlives its context.
    void TakeCopies(std::uint32_t* cells, std::size_t count) const;

    // Arrays of a million elements are made in one call: their storage
    // takes huge pages.
    using Elements = std::vector<std::uint32_t, platform::LargeBlockAllocator<std::uint32_t>>;

    Elements elements_;
    std::uint8_t elementKind_;
    GSEmbeddedInstance instance_;
};

}  // namespace GSRuntime
