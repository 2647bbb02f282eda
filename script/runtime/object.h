// The script object model: handles, instance headers, native objects and the
// tracked-object pool of a context.
//
// Every script-side allocation lives in the "#GSContext" cell arena, so a
// handle is the 32-bit index of an arena cell inside an instance's member
// data (0 is null). Each class view of an instance starts with two cells:
// the view word (minus the view's cell offset from member cell 0) and the
// view's dispatch index (into the machine's dispatch table). The header sits
// in the five cells before member cell 0, so it is found from any handle h
// as h + (*h) - 5:
//
//   cell 0  tag (marks a live header)
//   cell 1  pool slot id (0: untracked)
//   cell 2  reference count
//   cell 3  bound native object's id (0: unbound)
//   cell 4  class id (0: the headers embedded in arrays and strings)
//
// Pointers that a 32-bit cell cannot hold are numbers: native objects by the
// arena cell they start at (those outside the arena in a table of their own);
// classes in a process-wide table; pool slots as block * 1024 + slot + 1.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/script_heaps.h"

namespace GSRuntime {

class GSClass;
class GSContext;
class GSObjectReference;

using GSHandle = std::uint32_t;

constexpr int kHeaderCells = 5;
constexpr std::uint32_t kInstanceTag = 0x4E495347;  // "GSIN"

// The cell a handle names (null for 0).
inline std::uint32_t* HandleCell(GSHandle h) { return h ? Nimb::g_contextCells + h : nullptr; }
inline GSHandle CellHandle(const void* cell) { return Nimb::GSContextHeap().CellOf(cell); }

// Instance header; lives in the arena just before member cell 0.
struct GSScriptInstance {
    std::uint32_t tag;
    std::uint32_t slot;
    std::int32_t count;
    std::uint32_t object;
    std::uint32_t classId;

    std::uint32_t* Members() { return reinterpret_cast<std::uint32_t*>(this + 1); }
    // The handle of member cell offset (0: the own view).
    GSHandle ViewHandle(int offset) { return CellHandle(Members() + offset); }
    GSObjectReference* GetBound() const;
    GSClass* GetClass() const;
    // The context whose pool holds the instance, or null.
    GSContext* GetContext() const;

    static GSScriptInstance* FromHandle(GSHandle h);
    // The header of h when h is a view handle of a live instance, else null.
    // Reads the arena only at live views: for handles that came from cells a
    // script could write.
    static GSScriptInstance* Resolve(GSHandle h);
    // Entering and leaving the registry of live view handles that Resolve
    // consults: own view and one per ancestor part (offsets in cells).
    void RegisterViews(const std::int32_t* offsets, int views);
    void UnregisterViews(const std::int32_t* offsets, int views);
    static GSScriptInstance* AddRefHandle(GSHandle h);
    static void Release(GSScriptInstance* header);
    static void ReleaseHandle(GSHandle h);
    // Ends the instance now, whatever its count.
    static void Destroy(GSScriptInstance* header);
    static GSObjectReference* GetObject(GSHandle h);
    // Store value into cell index of target's view. Copy adds a reference to
    // an accepted value; adopt takes over the caller's reference. A value of
    // another, unshared context is refused: null is stored (and in adopt
    // mode the value released).
    static void StoreHandleCopy(GSHandle value, int index, GSHandle target);
    static void StoreHandleAdopt(GSHandle value, int index, GSHandle target);
    // Whether a handle of value's context may be stored into target.
    static bool MayStore(const GSScriptInstance* value, const GSScriptInstance* target);

    // The tracked-object slots: pin, break references, destroy (context teardown).
    void Pin() { count += 2; }
    void BreakReferences();
    void TeardownDestroy();
};
static_assert(sizeof(GSScriptInstance) == kHeaderCells * 4);

// Every handle a script passes around goes through these: inline.
[[gnu::always_inline]] inline GSScriptInstance* GSScriptInstance::FromHandle(GSHandle h) {
    if (!h)
        return nullptr;
    const std::uint32_t* cell = HandleCell(h);
    const std::int64_t header =
        static_cast<std::int64_t>(h) + static_cast<std::int32_t>(*cell) - kHeaderCells;
    assert(header > 0);
    auto* instance =
        reinterpret_cast<GSScriptInstance*>(HandleCell(static_cast<std::uint32_t>(header)));
    assert(instance->tag == kInstanceTag);
    return instance;
}

[[gnu::always_inline]] inline GSScriptInstance* GSScriptInstance::AddRefHandle(GSHandle h) {
    GSScriptInstance* header = FromHandle(h);
    if (header)
        ++header->count;
    return header;
}

[[gnu::always_inline]] inline void GSScriptInstance::ReleaseHandle(GSHandle h) {
    GSScriptInstance* header = FromHandle(h);
    // Only the last reference takes the way out of line.
    if (header && header->count > 1)
        --header->count;
    else
        Release(header);
}

// Base of every native half: arrays, strings, plain and game objects. Made
// with new, it lies in the arena; a plain object may also live on the stack
// or inside another object.
class GSObjectReference {
public:
    enum Kind : std::int32_t { kArray = 1, kString = 2, kObject = 3, kGameObject = 4 };

    explicit GSObjectReference(std::int32_t kind);
    virtual ~GSObjectReference();
    GSObjectReference(const GSObjectReference&) = delete;
    GSObjectReference& operator=(const GSObjectReference&) = delete;

    virtual GSHandle GetScriptData() const = 0;
    std::int32_t GetKind() const { return kind_; }
    // The cell the object starts at (never 0): unique among live objects,
    // and taken again by objects made after it ends. An object outside the
    // arena is numbered apart, above every cell.
    std::uint32_t ObjectId() const { return id_; }
    static GSObjectReference* FromId(std::uint32_t id);
    // Objects alive now (allocation counter for tests and leak reports).
    static std::size_t LiveCount();

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

protected:
    std::int32_t kind_;

private:
    std::uint32_t id_;
};

namespace detail {

// Marks the ids of native objects that lie outside the arena.
inline constexpr std::uint32_t kOutsideId = 0x80000000u;
static_assert(Nimb::CellArena::kDefaultReserve / 4 <= kOutsideId);
GSObjectReference* OutsideObject(std::uint32_t id);

}  // namespace detail

// Inline: every native call finds its object through it. Every header lets go
// of the id of an object that goes.
inline GSObjectReference* GSObjectReference::FromId(std::uint32_t id) {
    if (id & detail::kOutsideId) [[unlikely]]
        return detail::OutsideObject(id);
    return reinterpret_cast<GSObjectReference*>(HandleCell(id));
}

inline GSObjectReference* GSScriptInstance::GetBound() const {
    return GSObjectReference::FromId(object);
}

inline GSObjectReference* GSScriptInstance::GetObject(GSHandle h) {
    GSScriptInstance* header = FromHandle(h);
    return header ? header->GetBound() : nullptr;
}

// A plain native object, and the base of the bindings' script-visible classes.
class GSObject : public GSObjectReference {
public:
    GSObject();
    ~GSObject() override;

    GSHandle GetScriptData() const override { return handle_; }
    // object as a plain or game object (its kind tells), or null.
    static GSObject* FromReference(GSObjectReference* object) {
        return object && object->GetKind() >= kObject ? static_cast<GSObject*>(object) : nullptr;
    }
    virtual bool SetScriptClass(GSClass* cls, GSContext* context);
    GSHandle GetHandleAs(GSClass* cls) const;
    GSContext* GetContext() const { return context_; }

    // Unbinds the instance (the instance lives on while scripts hold it) and
    // drops this object's reference to it; a script-owned object has none
    // to drop, and belongs to its caller afterwards.
    void Unbind();
    // Forgets the instance without touching it; the instance keeps this
    // object as its bound object (context teardown deletes it from there).
    void DetachFromInstance() {
        handle_ = 0;
        context_ = nullptr;
    }
    // The instance's creation reference went to a script (a script's new, or
    // a native that pushed the new object): deleting this object while
    // scripts still hold the instance only unbinds it.
    void SetScriptOwned() { scriptOwned_ = true; }
    bool IsScriptOwned() const { return scriptOwned_; }

protected:
    GSObject(std::int32_t kind);

private:
    friend class GSClass;
    friend struct GSScriptInstance;
    GSHandle handle_ = 0;
    GSContext* context_ = nullptr;
    bool scriptOwned_ = false;
};

// The pool of a context: every instance created in it holds a slot, so that
// the context can take everything down when it ends.
class GSTrackedObjectPool {
public:
    // A block of slots fills one page.
    static constexpr int kSlotsPerBlock = 1020;

    explicit GSTrackedObjectPool(GSContext* owner) : owner_(owner) {}
    ~GSTrackedObjectPool();
    GSTrackedObjectPool(const GSTrackedObjectPool&) = delete;
    GSTrackedObjectPool& operator=(const GSTrackedObjectPool&) = delete;

    // A slot for the instance; 0 when the pool is closing.
    std::uint32_t Register(GSScriptInstance* instance);
    static void Unregister(std::uint32_t slot);
    static GSContext* ContextOfSlot(std::uint32_t slot);
    // Pins, breaks the references of and destroys every tracked instance.
    void Teardown();
    std::size_t UsedSlots() const;

    struct Block;

private:
    Block* NewBlock();

    GSContext* owner_;
    std::vector<Block*> blocks_;
    Block* current_ = nullptr;
    bool closing_ = false;
};

}  // namespace GSRuntime
