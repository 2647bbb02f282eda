// The tag tree: counted references, value bytes, the empty chunk, containers and data tags.
#include "tags/tag_tree.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>

void ReferenceCountMP::AssignPtr(ReferenceCountMP*& slot, ReferenceCountMP* obj) {
    if (obj)
        obj->AddRef();
    ReferenceCountMP* old = slot;
    // The slot is updated before the old object is released, so anything that runs during that
    // release already finds obj in the slot.
    slot = obj;
    if (old)
        old->Release();
}

void ReferenceCountMP::ReleasePtr(ReferenceCountMP* slot) {
    if (slot)
        slot->Release();
}

// ---- value bytes

OCSRawDataCore::~OCSRawDataCore() {
    // Only a buffer taken over by Adopt is freed here. Inline bytes go with the core's own block
    // in ReleaseSelf, and a view (owned_ false) frees nothing; its source_ reference is released
    // by the member's destructor.
    if (owned_ && !inline_)
        delete[] const_cast<uint8_t*>(data_);
}

void OCSRawDataCore::ReleaseSelf() {
    if (inline_) {
        // The size is read before the destructor runs, because TagFree must get the same size that
        // MakeCopy or MakeText passed to TagAlloc: the core plus size_ bytes.
        uint32_t size = size_;
        this->~OCSRawDataCore();
        TagFree(this, sizeof(OCSRawDataCore) + size);
    } else {
        // Cores from Adopt and MakeView come from plain new, so they go back through delete.
        delete this;
    }
}

OCSRawData OCSRawData::Adopt(uint8_t* buffer, uint32_t size) {
    OCSRawData r;
    if (!buffer)
        return r;
    if (size == 0) {
        delete[] buffer;
        return r;
    }
    // The core keeps the caller's buffer rather than copying it; owned_ makes the destructor free
    // it with delete[].
    auto* core = new OCSRawDataCore;
    core->data_ = buffer;
    core->size_ = size;
    core->owned_ = true;
    r.core_ = Ref<OCSRawDataCore>::Adopt(core);
    return r;
}

OCSRawData OCSRawData::MakeCopy(uint32_t size, const void* bytes) {
    OCSRawData r;
    if (size == 0 || !bytes)
        return r;
    // One allocation: the core followed by its bytes.
    void* mem = TagAlloc(sizeof(OCSRawDataCore) + size);
    // Placement new builds the core at the start of the block. core + 1 is the first byte past it,
    // which is where the value bytes are copied.
    auto* core = ::new (mem) OCSRawDataCore;
    uint8_t* data = reinterpret_cast<uint8_t*>(core + 1);
    std::memcpy(data, bytes, size);
    core->data_ = data;
    core->size_ = size;
    core->owned_ = true;
    // inline_ sends the release through TagFree instead of delete.
    core->inline_ = true;
    r.core_ = Ref<OCSRawDataCore>::Adopt(core);
    return r;
}

OCSRawData OCSRawData::MakeText(std::string_view text) {
    OCSRawData r;
    // Even empty text gets a one-byte value holding only the NUL. For the text ab, the block is
    // the core plus 3 bytes and size_ is 3.
    void* mem = TagAlloc(sizeof(OCSRawDataCore) + text.size() + 1);
    auto* core = ::new (mem) OCSRawDataCore;
    uint8_t* data = reinterpret_cast<uint8_t*>(core + 1);
    if (!text.empty())
        std::memcpy(data, text.data(), text.size());
    data[text.size()] = 0;
    core->data_ = data;
    core->size_ = static_cast<uint32_t>(text.size() + 1);
    core->owned_ = true;
    core->inline_ = true;
    r.core_ = Ref<OCSRawDataCore>::Adopt(core);
    return r;
}

OCSRawData OCSRawData::MakeView(uint32_t size, const void* bytes, Ref<ReferenceCountMP> source) {
    OCSRawData r;
    if (size == 0 || !bytes)
        return r;
    auto* core = new OCSRawDataCore;
    // The bytes are only pointed at: owned_ stays false, and the source_ reference keeps their
    // owner alive for as long as the core lives.
    core->data_ = static_cast<const uint8_t*>(bytes);
    core->size_ = size;
    core->source_ = std::move(source);
    r.core_ = Ref<OCSRawDataCore>::Adopt(core);
    return r;
}

OCSRawData OCSRawData::MakeView(const Ref<OCSChunk>& tag) {
    if (!tag)
        return OCSRawData();
    // A data tag's own core is shared as it is: its bytes never change, and
    // sharing keeps the view one reference instead of one allocation.
    if (const OCSRawData* raw = tag->SharedRaw())
        return *raw;
    // Reached for an inline data tag, whose SharedRaw is null, and for other kinds; the view then
    // holds a reference to the tag itself. A container has no data (null pointer, size 0), so it
    // gives a null value here.
    return MakeView(tag->GetDataSize(), tag->GetData(), Ref<ReferenceCountMP>(tag.get()));
}

// ---- the base interface: the empty chunk's behaviour

Ref<OCSChunk> OCSChunk::GetTag(const TagName&) const { return GetEmptyChunk(); }
// Lookups on the base answer with the empty chunk rather than null, so a chain of lookups can go
// on through missing names.
Ref<OCSChunk> OCSChunk::GetTagByName(const TagName&) const { return GetEmptyChunk(); }
uint32_t OCSChunk::GetTagCount() const { return 0; }
// Out-of-range reads on a TDBContainerTag also end here: the outputs are reset to an empty name
// and the empty chunk, and false is returned.
bool OCSChunk::GetTagAt(uint32_t, TagName& name, Ref<OCSChunk>& tag) const {
    name = TagName();
    tag = GetEmptyChunk();
    return false;
}
// A generic listing through GetTagCount and GetTagAt for kinds that keep no list of their own. out
// is cleared first, and entries whose GetTagAt fails are skipped.
void OCSChunk::GetAllTags(TagEntryList& out) const {
    out.clear();
    uint32_t n = GetTagCount();
    for (uint32_t i = 0; i < n; ++i) {
        TagEntry e;
        if (GetTagAt(i, e.first, e.second))
            out.push_back(std::move(e));
    }
}
// The editing calls do nothing on the base, so they never change the empty chunk.
void OCSChunk::SortTags() {}
void OCSChunk::SwapTags(Ref<OCSChunk>, Ref<OCSChunk>) {}
void OCSChunk::AddTag(const TagName&, Ref<OCSChunk>) {}
void OCSChunk::RemoveTag(Ref<OCSChunk>) {}
Ref<OCSChunk> OCSChunk::CreateTag(int32_t, OCSRawData) const { return GetEmptyChunk(); }
const uint8_t* OCSChunk::GetData() const { return nullptr; }
uint32_t OCSChunk::GetDataSize() const { return 0; }
int32_t OCSChunk::GetType() const { return TagNull; }
void OCSChunk::SetData(int32_t, OCSRawData) {}

namespace {
OCSChunk* EmptyChunk() {
    // Made once, also when first uses race; never released.
    static OCSChunk* const empty = new OCSChunk;
    return empty;
}
}  // namespace

// The object starts with one reference that is never released, and each Ref made here adds its
// own, so these holders never bring its count to zero.
Ref<OCSChunk> GetEmptyChunk() { return Ref<OCSChunk>(EmptyChunk()); }
// This is an identity test: only the one shared instance counts as empty, not any other object of
// the base class.
bool IsEmptyChunk(const OCSChunk* tag) { return tag == EmptyChunk(); }

// ---- containers

namespace {
// Below this many children a scan is cheaper than an index.
constexpr size_t kIndexThreshold = 16;
}  // namespace

// Small containers are scanned in order. From 16 children on, the first lookup builds index_ from
// every child's name key. emplace keeps the earliest position of a repeated name, so the map gives
// the first child of that name.
int64_t TDBContainerTag::FindFirst(const TagName& name) const {
    if (entries_.size() < kIndexThreshold) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == name)
                return static_cast<int64_t>(i);
        return -1;
    }
    if (!index_) {
        index_ = std::make_unique<std::unordered_map<const void*, uint32_t>>();
        index_->reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i)
            index_->emplace(entries_[i].first.Key(), static_cast<uint32_t>(i));
    }
    auto it = index_->find(name.Key());
    return it == index_->end() ? -1 : static_cast<int64_t>(it->second);
}

Ref<OCSChunk> TDBContainerTag::GetTag(const TagName& name) const {
    int64_t i = FindFirst(name);
    // A missing name gives the empty chunk, not null.
    return i < 0 ? GetEmptyChunk() : entries_[static_cast<size_t>(i)].second;
}

Ref<OCSChunk> TDBContainerTag::GetTagByName(const TagName& name) const { return GetTag(name); }

uint32_t TDBContainerTag::GetTagCount() const { return static_cast<uint32_t>(entries_.size()); }

bool TDBContainerTag::GetTagAt(uint32_t index, TagName& name, Ref<OCSChunk>& tag) const {
    if (index >= entries_.size())
        return OCSChunk::GetTagAt(index, name, tag);
    name = entries_[index].first;
    tag = entries_[index].second;
    return true;
}

// The copy adds one reference per child and copies every name.
void TDBContainerTag::GetAllTags(TagEntryList& out) const { out = entries_; }

void TDBContainerTag::SortTags() {
    // Names are ordered by strcmp of their text. std::sort is not stable, so children with the
    // same name may change order. Positions move, so the index is dropped and rebuilt at the next
    // large lookup.
    std::sort(entries_.begin(), entries_.end(), [](const TagEntry& a, const TagEntry& b) {
        return std::strcmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    index_.reset();
}

// Children are matched by pointer. Only the two child references trade places while the names stay
// put, so the index stays right. If either tag is missing, or both are the same object, nothing
// happens. For a child listed twice, its last position is used.
void TDBContainerTag::SwapTags(Ref<OCSChunk> a, Ref<OCSChunk> b) {
    int64_t pa = -1, pb = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].second.get() == a.get())
            pa = static_cast<int64_t>(i);
        else if (entries_[i].second.get() == b.get())
            pb = static_cast<int64_t>(i);
    }
    if (pa >= 0 && pb >= 0 && pa != pb)
        entries_[pa].second.swap(entries_[pb].second);
}

void TDBContainerTag::AddTag(const TagName& name, Ref<OCSChunk> tag) {
    if (!tag)
        return;
    // A kept index takes the new position. Because emplace leaves an existing key alone, a
    // repeated name still maps to its first child.
    if (index_)
        index_->emplace(name.Key(), static_cast<uint32_t>(entries_.size()));
    entries_.emplace_back(name, std::move(tag));
}

TDBContainerTag::~TDBContainerTag() {
    if (entries_.empty())
        return;
    // The children go first; then the names are dropped in groups, one pool
    // lock per group instead of one per name, and never held while subtrees
    // are freed.
    for (auto& e : entries_)
        e.second.reset();
    // Names are detached and destroyed 64 at a time through a stack array. The call after the loop
    // takes what is left, which is nothing when the count is a multiple of 64.
    Nimb::PStringNode* nodes[64];
    size_t n = 0;
    for (auto& e : entries_) {
        nodes[n++] = e.first.DetachNode();
        if (n == std::size(nodes)) {
            Nimb::PStringCache::DestroyEach(nodes, n);
            n = 0;
        }
    }
    Nimb::PStringCache::DestroyEach(nodes, n);
}

void TDBContainerTag::EraseAt(size_t pos) {
    // Erasing shifts every later position, so the index is dropped rather than patched.
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(pos));
    index_.reset();
}

void TDBContainerTag::RemoveTag(Ref<OCSChunk> tag) {
    if (!tag)
        return;
    // Only the first entry holding that exact object is removed; a null or absent tag changes
    // nothing.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].second.get() == tag.get()) {
            EraseAt(i);
            return;
        }
    }
}

// The new child goes at the end, not in the removed one's place: with children a, b, c, replacing
// a gives b, c, a.
void TDBContainerTag::Replace(const TagName& name, Ref<OCSChunk> tag) {
    int64_t i = FindFirst(name);
    if (i >= 0)
        EraseAt(static_cast<size_t>(i));
    if (tag)
        AddTag(name, std::move(tag));
}

// Entries with a null tag are skipped, and from is left empty either way. Each index position is
// taken before its emplace_back, so it matches the entry's place.
void TDBContainerTag::AppendEntries(TagEntryList& from) {
    entries_.reserve(entries_.size() + from.size());
    for (auto& e : from) {
        if (!e.second)
            continue;
        if (index_)
            index_->emplace(e.first.Key(), static_cast<uint32_t>(entries_.size()));
        entries_.emplace_back(std::move(e.first),
                              std::move(e.second));  // the name moves: no pool call
    }
    from.clear();
}

Ref<OCSChunk> TDBContainerTag::CreateTag(int32_t type, OCSRawData raw) const {
    // For a container type the raw value is ignored and a new empty container is made.
    if (type == TagContainer)
        return Create();
    return TDBDataTag::Create(type, std::move(raw));
}

Ref<TDBDataTag> TDBDataTag::CreateInline(int32_t type, const void* bytes, uint32_t size, bool nul) {
    // total counts the optional NUL. Size 5 with nul gives a block of sizeof(TDBDataTag) + 6
    // bytes, data[5] = 0 and size_ 6. No bytes at all, or a null pointer with a nonzero size,
    // gives a tag with no value.
    uint32_t total = size + (nul ? 1 : 0);
    if (total == 0 || (!bytes && size))
        return Create(type, OCSRawData());
    void* mem = TagAlloc(sizeof(TDBDataTag) + total);
    auto* tag = ::new (mem) TDBDataTag;
    uint8_t* data = reinterpret_cast<uint8_t*>(tag + 1);
    if (size)
        std::memcpy(data, bytes, size);
    if (nul)
        data[size] = 0;
    tag->data_ = data;
    tag->size_ = total;
    tag->type_ = type;
    // inline_ keeps the byte count for ReleaseSelf's TagFree. raw_ stays null, so SharedRaw
    // returns null and views hold the tag itself.
    tag->inline_ = total;
    return Ref<TDBDataTag>::Adopt(tag);
}

void TDBDataTag::ReleaseSelf() {
    if (inline_) {
        // The inline size is read before the destructor, because TagFree needs the size that
        // CreateInline allocated.
        uint32_t size = inline_;
        this->~TDBDataTag();
        TagFree(this, sizeof(TDBDataTag) + size);
    } else {
        delete this;
    }
}

void CopyTagInto(OCSChunk& target, const Ref<OCSChunk>& source) {
    // A source of type TagNull, such as the empty chunk, leaves target's value as it was.
    // Otherwise target takes the source's type and a view of its bytes, shared rather than copied.
    if (source && source->GetType() != TagNull)
        target.SetData(source->GetType(), OCSRawData::MakeView(source));
    TagName name;
    Ref<OCSChunk> child;
    // target's children are removed from the last one backwards. A RemoveTag that leaves the count
    // unchanged stops the loop instead of repeating forever.
    for (uint32_t n = target.GetTagCount(); n > 0; n = target.GetTagCount()) {
        target.GetTagAt(n - 1, name, child);
        uint32_t before = n;
        target.RemoveTag(child);
        if (target.GetTagCount() == before)
            break;  // a child that cannot be removed
    }
    if (!source)
        return;
    TagEntryList children;
    source->GetAllTags(children);
    for (auto& [childName, childTag] : children) {
        // Each child is made by target's CreateTag with the child's type and no value, then filled
        // by a recursive call. The recursion therefore goes as deep as the source tree.
        Ref<OCSChunk> copy = target.CreateTag(childTag->GetType(), OCSRawData());
        CopyTagInto(*copy, childTag);
        target.AddTag(childName, std::move(copy));
    }
}

void TDBContainerTag::CopyFrom(Ref<OCSChunk> source) { CopyTagInto(*this, source); }

TagChildren::TagChildren(const OCSChunk& tag) {
    // A TDBContainerTag's list is pointed at directly, with no copies. Other kinds are listed into
    // own_, whose references keep views made on demand alive while this object lives.
    if (auto* c = dynamic_cast<const TDBContainerTag*>(&tag)) {
        list_ = &c->Entries();
    } else {
        tag.GetAllTags(own_);
        list_ = &own_;
    }
}

namespace {

bool IsContainer(const Ref<OCSChunk>& tag) { return tag && tag->GetType() == TagContainer; }

}  // namespace

int TagTreeLevels(const OCSChunk& tag, int cap) {
    // Data tags have no levels, and any container exceeds a cap below 1.
    if (tag.GetType() != TagContainer)
        return 0;
    if (cap < 1)
        return cap + 1;
    // Finished containers with their levels; 0 marks one on the current path.
    std::unordered_map<const OCSChunk*, int> levels;
    // Containers that are views made on demand die with their parent's
    // list: kept to the end, so that no address in levels is used again.
    std::vector<Ref<OCSChunk>> kept;
    struct Frame {
        const OCSChunk* tag;
        std::unique_ptr<TagChildren> children;
        size_t next;
        int deepest;  // levels of the deepest child container seen so far
    };
    std::vector<Frame> path;
    // path holds one frame per open container instead of recursion; its size is the number of
    // levels open above the frame at the top.
    path.push_back({&tag, std::make_unique<TagChildren>(tag), 0, 0});
    levels.emplace(&tag, 0);
    while (true) {
        Frame& top = path.back();
        const TagEntryList& list = top.children->List();
        if (top.next < list.size()) {
            const Ref<OCSChunk>& child = list[top.next++].second;
            if (!IsContainer(child))
                continue;
            auto [at, added] = levels.emplace(child.get(), 0);
            // If the container was met before and is finished, its stored levels are added to the
            // open ones. For example, with cap 4 and two frames on the path, a finished child of 3
            // levels reaches 5 and ends the walk.
            if (!added) {
                // Zero: the tree holds itself.
                if (at->second == 0 || static_cast<int>(path.size()) + at->second > cap)
                    return cap + 1;
                top.deepest = std::max(top.deepest, at->second);
                continue;
            }
            // Opening one more container would make path.size() + 1 levels. With cap 1, even the
            // root's first child container gives cap + 1 = 2.
            if (static_cast<int>(path.size()) >= cap)
                return cap + 1;
            kept.push_back(child);
            path.push_back({child.get(), std::make_unique<TagChildren>(*child), 0, 0});
            continue;
        }
        // A container has one level more than its deepest child container. A root holding one
        // container of data tags gives 1 + 1 = 2.
        const int own = top.deepest + 1;
        levels[top.tag] = own;
        path.pop_back();
        if (path.empty())
            return own;
        path.back().deepest = std::max(path.back().deepest, own);
    }
}

namespace {

// The sum of weigh(entry) over the entries below tag at every place they
// appear, walking each container once; cap + 1 past cap and for a tree that
// holds itself (see TagTreeSize).
template <class Weigh>
uint64_t ExpandedTotal(const OCSChunk& tag, uint64_t cap, Weigh weigh) {
    if (tag.GetType() != TagContainer)
        return 0;
    // Finished containers with their totals; kOnPath marks one on the current path.
    constexpr uint64_t kOnPath = UINT64_MAX;
    std::unordered_map<const OCSChunk*, uint64_t> totals;
    // Views made on demand are kept to the end, as in TagTreeLevels.
    std::vector<Ref<OCSChunk>> kept;
    struct Frame {
        const OCSChunk* tag;
        std::unique_ptr<TagChildren> children;
        size_t next;
        uint64_t total;  // at most cap
    };
    std::vector<Frame> path;
    path.push_back({&tag, std::make_unique<TagChildren>(tag), 0, 0});
    totals.emplace(&tag, kOnPath);
    while (true) {
        Frame& top = path.back();
        const TagEntryList& list = top.children->List();
        if (top.next < list.size()) {
            const TagEntry& entry = list[top.next++];
            const uint64_t own = weigh(entry);
            // Totals never pass cap, so comparing with cap - total tests the sum without wrapping
            // a uint64_t.
            if (own > cap - top.total)
                return cap + 1;
            top.total += own;
            const Ref<OCSChunk>& child = entry.second;
            if (!IsContainer(child))
                continue;
            auto [at, added] = totals.emplace(child.get(), kOnPath);
            if (!added) {
                // A finished container adds its stored total without a second walk. For a
                // container X of 3 entries listed twice under the root, with weight 1: 1 + 3 + 1 +
                // 3 = 8.
                if (at->second == kOnPath || at->second > cap - top.total)
                    return cap + 1;
                top.total += at->second;
                continue;
            }
            kept.push_back(child);
            path.push_back({child.get(), std::make_unique<TagChildren>(*child), 0, 0});
            continue;
        }
        const uint64_t own = top.total;
        totals[top.tag] = own;
        path.pop_back();
        if (path.empty())
            return own;
        if (own > cap - path.back().total)
            return cap + 1;
        path.back().total += own;
    }
}

}  // namespace

uint64_t TagTreeSize(const OCSChunk& tag, uint64_t cap) {
    // Every entry weighs 1, so the result is a count of entries.
    return ExpandedTotal(tag, cap, [](const TagEntry&) { return uint64_t{1}; });
}

uint64_t TagTreeWeight(const OCSChunk& tag, uint64_t cap,
                       uint64_t (*weigh)(const TagEntry& entry)) {
    return ExpandedTotal(tag, cap, weigh);
}

void RaiseTagLevels(OCSChunk& root, int level) {
    assert(level >= 0 && level < kMaxTagDepth);
    std::vector<std::pair<OCSChunk*, int>> pending{{&root, level}};
    bool first = true;
    while (!pending.empty()) {
        // The last pending pair is popped, so the walk is depth-first on an explicit stack.
        auto [tag, at] = pending.back();
        pending.pop_back();
        auto* c = dynamic_cast<TDBContainerTag*>(tag);
        if (!c)
            continue;
        // Below a recorded container every level is already one more than
        // its parent's, so a container that is deep enough ends the walk
        // there; the root is walked anyway, as a new copy records nothing.
        if (c->level_ >= at && !first)
            continue;
        first = false;
        // The level only rises. at is clamped to kMaxTagDepth - 1, which keeps it within uint16_t.
        // A container met again at that level is then skipped, which ends the walk even on a tree
        // that holds itself.
        c->level_ = static_cast<uint16_t>(std::max<int>(c->level_, at));
        for (const auto& entry : c->Entries())
            if (IsContainer(entry.second))
                pending.emplace_back(entry.second.get(), std::min(at + 1, kMaxTagDepth - 1));
    }
}
