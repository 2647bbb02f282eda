// Handles, instance headers, native objects and the tracked-object pool.
#include "script/runtime/object.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/address_range.h"
#include "platform/reserved_array.h"

#include "script/runtime/array.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/id_table.h"
#include "script/runtime/router.h"

namespace GSRuntime {

namespace {

std::size_t g_liveObjects = 0;

}  // namespace

// ---- instance headers ----

GSClass* GSScriptInstance::GetClass() const { return GSClass::FromId(classId); }

GSContext* GSScriptInstance::GetContext() const { return GSTrackedObjectPool::ContextOfSlot(slot); }

namespace {

// Live view handles, one bit per arena cell: every script string and array
// enters and leaves, so entering and leaving is setting and clearing a bit.
// The bits grow in place with the arena.
class ViewBits {
public:
    bool Test(GSHandle h) const {
        const std::size_t word = h / 64;
        return word < words_.Size() && (words_[word] >> (h % 64) & 1);
    }

    void Set(GSHandle h) {
        assert(h);
        const std::size_t word = h / 64;
        if (word >= words_.Size() && !words_.Resize(word + 1))
            throw std::bad_alloc();
        words_[word] |= std::uint64_t{1} << (h % 64);
    }

    void Clear(GSHandle h) {
        const std::size_t word = h / 64;
        if (word < words_.Size())
            words_[word] &= ~(std::uint64_t{1} << (h % 64));
    }

private:
    // A bit for each of the 2^32 cells a handle can name.
    platform::ReservedArray<std::uint64_t> words_{std::size_t{1} << 26, true};
};

ViewBits& Views() {
    static auto* views = new ViewBits;
    return *views;
}

}  // namespace

GSScriptInstance* GSScriptInstance::Resolve(GSHandle h) {
    auto& views = Views();
    if (!h || !views.Test(h))
        return nullptr;
    // The view word of a live view is the instance's own; the header it
    // names is read only when that instance's own view is live too.
    const std::int64_t header =
        static_cast<std::int64_t>(h) + static_cast<std::int32_t>(*HandleCell(h)) - kHeaderCells;
    if (header <= 0 || header + kHeaderCells > h ||
        !views.Test(static_cast<GSHandle>(header) + kHeaderCells))
        return nullptr;
    auto* instance = reinterpret_cast<GSScriptInstance*>(HandleCell(static_cast<GSHandle>(header)));
    return instance->tag == kInstanceTag ? instance : nullptr;
}

void GSScriptInstance::RegisterViews(const std::int32_t* offsets, int views) {
    auto& bits = Views();
    bits.Set(ViewHandle(0));
    for (int i = 0; i < views; ++i)
        bits.Set(ViewHandle(offsets[i]));
}

void GSScriptInstance::UnregisterViews(const std::int32_t* offsets, int views) {
    auto& bits = Views();
    bits.Clear(ViewHandle(0));
    for (int i = 0; i < views; ++i)
        bits.Clear(ViewHandle(offsets[i]));
}

// Ends the instance: a game object still registered with a router is left to
// the router's next update; any other bound object is deleted, and its
// destructor ends the instance; an unbound instance is destroyed by its class.
static void End(GSScriptInstance* header) {
    if (GSObjectReference* bound = header->GetBound()) {
        if (bound->GetKind() == GSObjectReference::kGameObject) {
            auto* node = static_cast<GSGameObject*>(bound);
            if (GSRouter* router = node->GetRouter()) {
                router->ScheduleDelete(node);
                return;
            }
        }
        delete bound;
        return;
    }
    if (GSClass* cls = header->GetClass())
        cls->DestroyInstance(header);
}

namespace {

// Ending an instance releases its members, which may end more instances: a
// long chain built by a script would nest as deep as it is long. Below this
// depth instances end at once; deeper ones wait in a list that the outermost
// release works off.
constexpr int kMaxReleaseDepth = 64;
int g_releaseDepth = 0;
std::vector<GSScriptInstance*>& Pending() {
    static std::vector<GSScriptInstance*>* list = new std::vector<GSScriptInstance*>;
    return *list;
}

}  // namespace

void GSScriptInstance::Release(GSScriptInstance* header) {
    if (!header || --header->count > 0)
        return;
    if (g_releaseDepth >= kMaxReleaseDepth) {
        // Nothing refers to it any more, so nothing can see it wait.
        Pending().push_back(header);
        return;
    }
    ++g_releaseDepth;
    End(header);
    if (g_releaseDepth == 1) {
        auto& pending = Pending();
        while (!pending.empty()) {
            GSScriptInstance* next = pending.back();
            pending.pop_back();
            End(next);
        }
    }
    --g_releaseDepth;
}

void GSScriptInstance::Destroy(GSScriptInstance* header) {
    if (!header)
        return;
    // The bound object's destructor ends the instance only at a count of at most 1.
    header->count = 0;
    End(header);
}

bool GSScriptInstance::MayStore(const GSScriptInstance* value, const GSScriptInstance* target) {
    if (!value || !target || !value->slot || !target->slot)
        return true;
    GSContext* from = value->GetContext();
    GSContext* to = target->GetContext();
    return from == to || !from || !to || from->IsShared();
}

void GSScriptInstance::StoreHandleCopy(GSHandle value, int index, GSHandle target) {
    std::uint32_t* cell = HandleCell(target) + index;
    GSScriptInstance* from = FromHandle(value);
    if (from && !MayStore(from, FromHandle(target))) {
        value = 0;
    } else if (from) {
        ++from->count;
    }
    const GSHandle old = *cell;
    ReleaseHandle(old);
    *cell = value;
}

void GSScriptInstance::StoreHandleAdopt(GSHandle value, int index, GSHandle target) {
    std::uint32_t* cell = HandleCell(target) + index;
    GSScriptInstance* from = FromHandle(value);
    if (from && !MayStore(from, FromHandle(target))) {
        Release(from);
        value = 0;
    }
    const GSHandle old = *cell;
    ReleaseHandle(old);
    *cell = value;
}

void GSScriptInstance::BreakReferences() {
    if (GSObjectReference* bound = GetBound()) {
        switch (bound->GetKind()) {
        case GSObjectReference::kArray:
            static_cast<GSArray*>(bound)->Empty();
            break;
        case GSObjectReference::kString:
            return;
        case GSObjectReference::kGameObject:
            // The object lets go of the instance and its reference; the count
            // stays, and the instance still names the object for pass 3.
            static_cast<GSObject*>(bound)->DetachFromInstance();
            break;
        default:
            break;
        }
    }
    if (GSClass* cls = GetClass())
        cls->ReleaseMembers(this);
}

void GSScriptInstance::TeardownDestroy() {
    // The pool frees its blocks itself.
    slot = 0;
    GSObjectReference* bound = GetBound();
    GSClass* cls = GetClass();
    if (bound) {
        const std::int32_t kind = bound->GetKind();
        if (kind == GSObjectReference::kArray || kind == GSObjectReference::kString) {
            delete bound;
            return;
        }
        // Its destructor must not end the instance the pool is about to free.
        static_cast<GSObject*>(bound)->DetachFromInstance();
        object = 0;
        delete bound;
    }
    if (cls)
        cls->DestroyInstance(this);
}

// ---- native objects ----

namespace {

// Plain objects made on the stack or inside another object.
IdTable<GSObjectReference>& OutsideObjects() {
    static auto* table = new IdTable<GSObjectReference>(true);
    return *table;
}

// Strings and arrays hand out their own cells as handles: they always lie in
// the arena.
bool InArena(const GSObjectReference* object, std::int32_t kind) {
    return kind == GSObjectReference::kString || kind == GSObjectReference::kArray ||
           Nimb::GSContextHeap().Contains(object, sizeof(GSObjectReference));
}

[[gnu::noinline]] std::uint32_t NumberOutside(GSObjectReference* object) {
    return detail::kOutsideId | OutsideObjects().Add(object);
}

}  // namespace

GSObjectReference* detail::OutsideObject(std::uint32_t id) {
    return OutsideObjects().Get(id & ~kOutsideId);
}

GSObjectReference::GSObjectReference(std::int32_t kind)
    : kind_(kind), id_(InArena(this, kind) ? CellHandle(this) : NumberOutside(this)) {
    ++g_liveObjects;
}

GSObjectReference::~GSObjectReference() {
    if (id_ & detail::kOutsideId)
        OutsideObjects().Remove(id_ & ~detail::kOutsideId);
    --g_liveObjects;
}

std::size_t GSObjectReference::LiveCount() { return g_liveObjects; }

void* GSObjectReference::operator new(std::size_t size) {
    return Nimb::GSContextHeap().Alloc(size);
}

void GSObjectReference::operator delete(void* p) { Nimb::GSContextHeap().Free(p); }

GSObject::GSObject() : GSObjectReference(kObject) {}

GSObject::GSObject(std::int32_t kind) : GSObjectReference(kind) {}

GSObject::~GSObject() {
    if (handle_) {
        GSScriptInstance* header = GSScriptInstance::FromHandle(handle_);
        GSClass* cls = header->GetClass();
        if (scriptOwned_ && header->count > 0) {
            // Every reference is a script's: the instance lives on unbound,
            // and its natives fail from now on.
            header->object = 0;
        } else if (header->count <= 1 && cls) {
            header->count = 0;
            header->object = 0;
            cls->DestroyInstance(header);
        } else {
            header->object = 0;
            GSScriptInstance::Release(header);
        }
    }
    handle_ = 0;
    context_ = nullptr;
}

void GSObject::Unbind() {
    if (!handle_)
        return;
    GSScriptInstance* header = GSScriptInstance::FromHandle(handle_);
    handle_ = 0;
    context_ = nullptr;
    header->object = 0;
    // A script-owned object holds no reference of its own: every count is a
    // script's, and dropping one would free the instance under it. The
    // object is its unbinder's from now on.
    if (scriptOwned_) {
        scriptOwned_ = false;
        return;
    }
    GSScriptInstance::Release(header);
}

bool GSObject::SetScriptClass(GSClass* cls, GSContext* context) {
    if (!cls) {
        Unbind();
        return false;
    }
    if (handle_)
        return false;
    context_ = context;
    return cls->CreateInstance(this, context);
}

GSHandle GSObject::GetHandleAs(GSClass* cls) const {
    return GSClass::GetView(GSScriptInstance::FromHandle(handle_), cls);
}

// ---- tracked-object pool ----

// A slot holds the cell of its instance's header, or, with kFreeSlot set,
// the next free slot's index + 1 (0 for none): header cells lie below 2^30.
struct GSTrackedObjectPool::Block {
    GSTrackedObjectPool* pool;
    std::uint32_t id;
    std::uint32_t freeHead;  // slot index + 1, 0 when full
    std::uint32_t slots[kSlotsPerBlock];
};
static_assert(sizeof(GSTrackedObjectPool::Block) == 4096);

namespace {

constexpr std::uint32_t kSlotStride = 1024;
constexpr std::uint32_t kFreeSlot = 0x80000000;

bool IsUsed(std::uint32_t slot) { return !(slot & kFreeSlot); }

// A block goes only after its slots were cleared from their headers; the
// ids are reused, so that slot ids (block * 1024) stay within 32 bits.
IdTable<GSTrackedObjectPool::Block>& Blocks() {
    static IdTable<GSTrackedObjectPool::Block>* table =
        new IdTable<GSTrackedObjectPool::Block>(true);
    return *table;
}

GSScriptInstance* InstanceAt(std::uint32_t cell) {
    return reinterpret_cast<GSScriptInstance*>(HandleCell(cell));
}

// The memory of the pools' blocks: carved from one range that grows in place
// (a context may track a million objects, a thousand blocks, in one call)
// and kept for reuse once freed.
class BlockStore {
public:
    using Block = GSTrackedObjectPool::Block;

    Block* Take() {
        if (!free_.empty()) {
            Block* block = free_.back();
            free_.pop_back();
            platform::UnpoisonRange(block, sizeof(Block));
            return block;
        }
        if (!blocks_.Resize(blocks_.Size() + 1))
            throw std::bad_alloc();
        return &blocks_.Back();
    }
    void Give(Block* block) {
        free_.push_back(block);
        platform::PoisonRange(block, sizeof(Block));
    }

private:
    // Enough blocks for every object the script arena can hold.
    platform::ReservedArray<Block> blocks_{std::size_t{1} << 17, true};
    std::vector<Block*> free_;
};

BlockStore& Store() {
    static BlockStore* store = new BlockStore;
    return *store;
}

}  // namespace

GSTrackedObjectPool::~GSTrackedObjectPool() {
    for (Block* block : blocks_) {
        Blocks().Remove(block->id);
        Store().Give(block);
    }
}

GSTrackedObjectPool::Block* GSTrackedObjectPool::NewBlock() {
    Block* block = Store().Take();
    block->pool = this;
    block->id = Blocks().Add(block);
    for (int i = 0; i < kSlotsPerBlock; ++i)
        block->slots[i] =
            kFreeSlot | (i + 1 < kSlotsPerBlock ? static_cast<std::uint32_t>(i + 2) : 0);
    block->freeHead = 1;
    blocks_.push_back(block);
    return block;
}

std::uint32_t GSTrackedObjectPool::Register(GSScriptInstance* instance) {
    if (closing_)
        return 0;
    if (!current_) {
        for (Block* block : blocks_)
            if (block->freeHead) {
                current_ = block;
                break;
            }
        if (!current_)
            current_ = NewBlock();
    }
    Block* block = current_;
    const std::uint32_t index = block->freeHead - 1;
    block->freeHead = block->slots[index] & ~kFreeSlot;
    block->slots[index] = CellHandle(instance);
    assert(IsUsed(block->slots[index]));
    if (!block->freeHead)
        current_ = nullptr;
    return block->id * kSlotStride + index + 1;
}

void GSTrackedObjectPool::Unregister(std::uint32_t slot) {
    if (!slot)
        return;
    Block* block = Blocks().Get((slot - 1) / kSlotStride);
    const std::uint32_t index = (slot - 1) % kSlotStride;
    if (!block || index >= kSlotsPerBlock || !IsUsed(block->slots[index]))
        return;
    block->slots[index] = kFreeSlot | block->freeHead;
    block->freeHead = index + 1;
}

GSContext* GSTrackedObjectPool::ContextOfSlot(std::uint32_t slot) {
    if (!slot)
        return nullptr;
    Block* block = Blocks().Get((slot - 1) / kSlotStride);
    return block ? block->pool->owner_ : nullptr;
}

std::size_t GSTrackedObjectPool::UsedSlots() const {
    std::size_t used = 0;
    for (const Block* block : blocks_)
        for (const std::uint32_t s : block->slots)
            used += IsUsed(s) ? 1 : 0;
    return used;
}

void GSTrackedObjectPool::Teardown() {
    closing_ = true;
    current_ = nullptr;
    for (Block* block : blocks_)
        for (const std::uint32_t s : block->slots)
            if (IsUsed(s))
                InstanceAt(s)->Pin();
    for (Block* block : blocks_)
        for (const std::uint32_t s : block->slots)
            if (IsUsed(s))
                InstanceAt(s)->BreakReferences();
    for (Block* block : blocks_) {
        for (std::uint32_t& s : block->slots) {
            if (!IsUsed(s))
                continue;
            const std::uint32_t header = s;
            s = kFreeSlot;
            InstanceAt(header)->TeardownDestroy();
        }
        Blocks().Remove(block->id);
        Store().Give(block);
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
}

}  // namespace GSRuntime
